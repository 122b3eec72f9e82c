#include "io/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every part runs once, whatever the pool's size and the number of parts.
TEST(TaskPool, EveryPartRunsOnce) {
  struct Case {
    int threads;
    int parts;
  };
  const Case cases[] = {{0, 5}, {3, 0}, {3, 1}, {3, 2}, {3, 50}, {8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.parts) + " parts");
    io::TaskPool pool(c.threads);
    std::vector<std::atomic<int>> runs(size_t(c.parts) + 1);
    pool.run(c.parts, [&](int i) { runs[size_t(i)]++; });
    for (int i = 0; i < c.parts; i++)
      EXPECT_EQ(runs[size_t(i)].load(), 1) << "part " << i;
    EXPECT_EQ(runs[size_t(c.parts)].load(), 0);
  }
}

// The parts run side by side: each waits until all have started, which
// only ends when the pool's threads and the caller run them at once.
TEST(TaskPool, PartsRunAtOnce) {
  io::TaskPool pool(3);
  std::atomic<int> started{0};
  std::set<std::thread::id> ids;
  std::mutex m;
  pool.run(4, [&](int) {
    started++;
    while (started.load() < 4)
      std::this_thread::yield();
    std::lock_guard<std::mutex> lock(m);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_TRUE(ids.count(std::this_thread::get_id()));
}

// Callers on several threads at once, more of them than the pool has
// threads: each gets all of its own parts done.
TEST(TaskPool, CallersAtOnceEachGetTheirParts) {
  io::TaskPool pool(2);
  constexpr int kCallers = 6, kParts = 40;
  std::vector<std::vector<int>> runs(kCallers, std::vector<int>(kParts));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; c++)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; round++)
        pool.run(kParts, [&](int i) { runs[size_t(c)][size_t(i)]++; });
    });
  for (std::thread& t : callers)
    t.join();
  for (int c = 0; c < kCallers; c++)
    for (int i = 0; i < kParts; i++)
      EXPECT_EQ(runs[size_t(c)][size_t(i)], 20) << "caller " << c << " part " << i;
}

// A part's exception reaches the caller once all parts ended; the pool
// serves the next batch.
TEST(TaskPool, APartsExceptionReachesTheCallerAfterAllEnded) {
  io::TaskPool pool(3);
  std::atomic<int> ended{0};
  try {
    pool.run(10, [&](int i) {
      if (i == 4) throw std::runtime_error("index 4 failed");
      ended++;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 4 failed");
  }
  EXPECT_EQ(ended.load(), 9);
  std::atomic<int> again{0};
  pool.run(5, [&](int) { again++; });
  EXPECT_EQ(again.load(), 5);
}

}  // namespace
