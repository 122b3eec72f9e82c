/*
 * Checks that a ThreadSafeParamGetter follows its parameter through every set and unset, stops
 * doing so once destroyed, and hands whole values to a second thread. In each test the
 * configuration is declared first, then the parameter, then the getter, so they are destroyed in
 * the opposite order and the getter can still unregister.
 */
#include "plat/ThreadSafeParamGetter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "plat/Configuration.h"

namespace {

TEST(ThreadSafeParamGetter, HoldsTheValueInForce) {
  plat::Configuration config("T");
  plat::IntParameter num("Num", "n", 1, false, &config);
  // The second argument ranks the value: the highest rank is in force. Removing rank 30 below
  // brings back the 10 set at rank 10, and removing all brings back the default 1.
  num.setValue(30, 30);
  plat::ThreadSafeParamGetter<int> getter(num);
  EXPECT_EQ(getter.get(), 30);  // filled at once
  num.setValue(10, 10);         // below the policy value
  EXPECT_EQ(getter.get(), 30);
  num.unset(30, true);
  EXPECT_EQ(getter.get(), 10);
  num.unsetAll(true);
  EXPECT_EQ(getter.get(), 1);
}

TEST(ThreadSafeParamGetter, UnregistersWhenDestroyed) {
  plat::Configuration config("T");
  plat::BoolParameter flag("Flag", "f", false, false, &config);
  {
    plat::ThreadSafeParamGetter<bool> getter(flag);
    flag.setValue(1, 10);
    EXPECT_TRUE(getter.get());
  }
  flag.setValue(0, 10);  // would reach a dead getter if still registered
  EXPECT_EQ(flag.getValue(), 0);
}

// The main thread keeps changing a text while another thread reads it;
// under AddressSanitizer a reader touching a freed text fails the run.
TEST(ThreadSafeParamGetter, ReaderThreadSeesWholeValuesWhileMainThreadWrites) {
  plat::Configuration config("T");
  config.logChanges = false;
  plat::StringParameter text("Text", "t", "start", false, &config);
  plat::IntParameter num("Num", "n", 0, false, &config);
  plat::ThreadSafeParamGetter<plat::String> textGetter(text);
  plat::ThreadSafeParamGetter<int> numGetter(num);
  const std::string longText(300, 'x');
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The reader works on its own String, so a change by the main thread must not affect the
      // text it compares.
      plat::String s = textGetter.get();
      std::string v = s.str();
      if (v != "start" && v != "short" && v != longText) bad++;
      int n = numGetter.get();
      if (n < 0 || n > 5000) bad++;
      reads++;
    }
  });
  for (int i = 0; i < 5000; i++) {
    // Ranks 10 to 12 take turns, so a new text is not in force at once if a higher rank is set.
    // Every seventh pass clears all ranks and brings back "start", the third text the reader
    // accepts.
    text.setParam(i % 2 ? "short" : longText.c_str(), 10 + i % 3);
    num.setValue(i, 10);
    if (i % 7 == 0) text.unsetAll(true);
  }
  // The writes may be over before the reader has done much, so wait for at least 100 passes.
  while (reads.load() < 100)
    std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // All numbers were set at the same rank, so the last one is in force.
  EXPECT_EQ(numGetter.get(), 4999);
}

}  // namespace
