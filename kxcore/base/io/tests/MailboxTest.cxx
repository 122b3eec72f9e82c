#include "io/Mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace io {
namespace {

TEST(Mailbox, KicksWhenItGoesNonEmptyAndRunsInOrder) {
  int kicks = 0;
  Mailbox box([&] { kicks++; });
  std::string ran;
  std::vector<std::string> errors;
  auto onError = [&](const char* what) { errors.push_back(what); };
  box.post([&] { ran += "a"; });
  box.post([&] { throw std::runtime_error("b failed"); });
  box.post([&] { ran += "c"; });
  EXPECT_EQ(kicks, 1);
  box.run(onError);
  EXPECT_EQ(ran, "ac");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "b failed");
  // Empty again: the next post kicks again; a call may post, for the next run.
  box.post([&] { box.post([&] { ran += "e"; }); ran += "d"; });
  EXPECT_EQ(kicks, 2);
  box.run(onError);
  EXPECT_EQ(ran, "acd");
  EXPECT_EQ(kicks, 3);
  box.run(onError);
  EXPECT_EQ(ran, "acde");
}

// Two posters and a reader on threads of their own: each poster's calls
// run in its order, none is lost, and a kick follows every post that found
// the box empty.
TEST(Mailbox, EachPostersCallsRunInOrderOnTheReader) {
  constexpr int kPosts = 5000;
  std::atomic<int> kicks{0};
  Mailbox box([&] { kicks++; });
  std::vector<int> seen[2];
  std::atomic<bool> postersDone{false};
  std::thread reader([&] {
    for (;;) {
      const bool last = postersDone.load();
      box.run([](const char*) {});
      if (last) break;
      std::this_thread::yield();
    }
  });
  std::thread posters[2];
  for (int p = 0; p < 2; p++)
    posters[p] = std::thread([&, p] {
      for (int i = 0; i < kPosts; i++)
        box.post([&, p, i] { seen[p].push_back(i); });
    });
  for (std::thread& t : posters)
    t.join();
  postersDone = true;
  reader.join();
  for (int p = 0; p < 2; p++) {
    SCOPED_TRACE(p);
    ASSERT_EQ(seen[p].size(), size_t(kPosts));
    for (int i = 0; i < kPosts; i++)
      ASSERT_EQ(seen[p][size_t(i)], i);
  }
  EXPECT_GE(kicks.load(), 1);
}

}  // namespace
}  // namespace io
