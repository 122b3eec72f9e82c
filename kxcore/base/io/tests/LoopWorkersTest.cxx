#include "io/LoopWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/FdSelectManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// A job that records where it ran and finished; it may be held at the
// start of its run until the test lets it go.
struct Recorded : io::LoopWorkers::Job {
  explicit Recorded(int n, std::vector<int>* finished) : id(n), finishedIds(finished) {}
  void run() override {
    ranOn = std::this_thread::get_id();
    started.set_value();
    gate.wait();
    runs++;
  }
  void finish() override {
    finishedOn = std::this_thread::get_id();
    finishedIds->push_back(id);
  }
  int id;
  std::vector<int>* finishedIds;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  std::thread::id ranOn, finishedOn;
};

// Serves the loop until done says so or five seconds pass.
template <class Done>
bool serveUntil(io::FdSelectManager& mgr, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > end) return false;
    mgr.processEvents(50);
  }
  return true;
}

TEST(LoopWorkers, JobsRunOffTheLoopAndFinishOnItInTheOrderTheyEnded) {
  io::FdSelectManager mgr(true);
  io::LoopWorkers workers(2);
  std::vector<int> finished;
  auto a = std::make_shared<Recorded>(1, &finished);
  auto b = std::make_shared<Recorded>(2, &finished);
  workers.submit(a);
  workers.submit(b);
  a->started.get_future().wait();
  b->started.get_future().wait();
  // Both run at once; b ends first.
  b->release.set_value();
  ASSERT_TRUE(serveUntil(mgr, [&] { return finished.size() == 1; }));
  a->release.set_value();
  ASSERT_TRUE(serveUntil(mgr, [&] { return finished.size() == 2; }));
  EXPECT_EQ(finished, (std::vector<int>{2, 1}));
  for (const auto& j : {a, b}) {
    EXPECT_NE(j->ranOn, std::this_thread::get_id());
    EXPECT_EQ(j->finishedOn, std::this_thread::get_id());
    EXPECT_EQ(j->runs, 1);
  }
}

TEST(LoopWorkers, CancelledJobsAreNeverFinished) {
  io::FdSelectManager mgr(true);
  io::LoopWorkers workers(1);
  std::vector<int> finished;
  auto running = std::make_shared<Recorded>(1, &finished);
  auto queued = std::make_shared<Recorded>(2, &finished);
  auto done = std::make_shared<Recorded>(3, &finished);
  done->release.set_value();
  workers.submit(done);
  done->started.get_future().wait();
  workers.submit(running);
  workers.submit(queued);
  running->started.get_future().wait();
  // Queued behind the one thread: dropped without running.
  workers.cancel(queued);
  // Running: the cancel waits for its run to end.
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running->release.set_value();
  });
  workers.cancel(running);
  letGo.join();
  EXPECT_EQ(running->runs, 1);
  // Ended, not yet finished on the loop.
  workers.cancel(done);
  queued->release.set_value();
  mgr.processEvents(100);
  mgr.processEvents(100);
  EXPECT_TRUE(finished.empty());
  EXPECT_EQ(queued->runs, 0);
}

TEST(LoopWorkers, DestroyingWaitsForTheRunsUnderWay) {
  io::FdSelectManager mgr(true);
  std::vector<int> finished;
  auto job = std::make_shared<Recorded>(1, &finished);
  std::thread letGo;
  {
    io::LoopWorkers workers(1);
    workers.submit(job);
    job->started.get_future().wait();
    letGo = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      job->release.set_value();
    });
  }
  EXPECT_EQ(job->runs, 1);
  letGo.join();
  EXPECT_TRUE(finished.empty());
}

}  // namespace

// Jobs ending on several threads while the loop finishes others share the
// loop's wake-ups: every one is still finished, once, and none waits for a
// later job to end first.
TEST(LoopWorkers, JobsEndingTogetherAreEachFinishedOnce) {
  struct Quick : io::LoopWorkers::Job {
    explicit Quick(std::atomic<int>* f) : finished(f) {}
    void run() override {}
    void finish() override {
      finishes++;
      (*finished)++;
    }
    std::atomic<int>* finished;
    int finishes = 0;
  };
  io::FdSelectManager mgr(true);
  io::LoopWorkers workers(4);
  std::atomic<int> finished{0};
  std::vector<std::shared_ptr<Quick>> jobs;
  for (int burst = 0; burst < 200; burst++) {
    const int before = finished;
    const int n = 1 + burst % 7;
    for (int i = 0; i < n; i++) {
      jobs.push_back(std::make_shared<Quick>(&finished));
      workers.submit(jobs.back());
    }
    // Each burst is finished before the next begins: a lost wake-up
    // leaves it waiting here.
    ASSERT_TRUE(serveUntil(mgr, [&] { return finished == before + n; })) << "burst " << burst;
  }
  for (const auto& j : jobs)
    EXPECT_EQ(j->finishes, 1);
}
