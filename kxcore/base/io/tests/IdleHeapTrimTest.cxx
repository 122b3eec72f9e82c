#include "io/IdleHeapTrim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeClock.h"
#include "io/FdSelectManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using IdleHeapTrimTest = zeltest::FakeClock;

// Serves the loop (its timers on the fake clock, which stands) until done
// says so or thirty seconds pass.
template <class Done>
bool serveUntil(io::FdSelectManager& mgr, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > end) return false;
    mgr.processEvents(50);
  }
  return true;
}

// A trim that notes where it ran.
struct Noted {
  std::atomic<int> runs{0};
  std::atomic<bool> offLoop{false};
  std::thread::id loop = std::this_thread::get_id();
  std::function<void()> fn() {
    return [this] {
      offLoop = std::this_thread::get_id() != loop;
      runs++;
    };
  }
};

TEST_F(IdleHeapTrimTest, TrimsOnceOffTheLoopAfterAQuietSpellWithNoConnection) {
  io::FdSelectManager mgr(true);
  Noted noted;
  io::IdleHeapTrim trim(1000, noted.fn());
  // A server that never had a connection has nothing to give back.
  trim.connections(0);
  EXPECT_FALSE(trim.waiting());
  trim.connections(3);
  trim.connections(0);
  EXPECT_TRUE(trim.waiting());
  advanceMs(999);
  mgr.processEvents(0);
  EXPECT_EQ(noted.runs, 0);
  advanceMs(1);
  ASSERT_TRUE(serveUntil(mgr, [&] { return trim.trims() == 1; }));
  EXPECT_EQ(noted.runs, 1);
  EXPECT_TRUE(noted.offLoop);
  // Still none: no second trim, however long it stays so.
  trim.connections(0);
  advanceMs(60000);
  mgr.processEvents(0);
  EXPECT_FALSE(trim.waiting());
  EXPECT_EQ(noted.runs, 1);
}

TEST_F(IdleHeapTrimTest, AConnectionInTheQuietSpellPutsTheTrimOffUntilTheNextSpell) {
  io::FdSelectManager mgr(true);
  Noted noted;
  io::IdleHeapTrim trim(1000, noted.fn());
  trim.connections(1);
  trim.connections(0);
  advanceMs(900);
  mgr.processEvents(0);
  trim.connections(1);
  EXPECT_FALSE(trim.waiting());
  advanceMs(5000);
  mgr.processEvents(0);
  EXPECT_EQ(noted.runs, 0);
  // The spell starts again from the last one leaving.
  trim.connections(0);
  advanceMs(999);
  mgr.processEvents(0);
  EXPECT_EQ(noted.runs, 0);
  advanceMs(1);
  ASSERT_TRUE(serveUntil(mgr, [&] { return trim.trims() == 1; }));
  EXPECT_EQ(noted.runs, 1);
}

TEST_F(IdleHeapTrimTest, TheDefaultTrimsTheRealHeap) {
  io::FdSelectManager mgr(true);
  io::IdleHeapTrim trim(10);
  trim.connections(1);
  trim.connections(0);
  advanceMs(10);
  EXPECT_TRUE(serveUntil(mgr, [&] { return trim.trims() == 1; }));
}

}  // namespace
