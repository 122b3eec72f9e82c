#include "io/OffLoopCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "io/FdSelectManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves the loop until done says so or thirty seconds pass.
template <class Done>
bool serveUntil(io::FdSelectManager& mgr, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > end) return false;
    mgr.processEvents(50);
  }
  return true;
}

// A call held inside its work until the test lets it go.
struct Gate {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> open = release.get_future().share();
};

TEST(OffLoopCall, WorkRunsOffTheLoopAndItsEndIsToldOnTheLoop) {
  io::FdSelectManager mgr(true);
  auto gate = std::make_shared<Gate>();
  std::thread::id ranOn, doneOn;
  bool done = false;
  io::OffLoopCall call(
      [gate, &ranOn] {
        ranOn = std::this_thread::get_id();
        gate->started.set_value();
        gate->open.wait();
      },
      [&](std::exception_ptr e) {
        EXPECT_FALSE(e);
        doneOn = std::this_thread::get_id();
        done = true;
      });
  gate->started.get_future().wait();
  // The loop serves on while the work is held.
  mgr.processEvents(0);
  EXPECT_FALSE(done);
  gate->release.set_value();
  ASSERT_TRUE(serveUntil(mgr, [&] { return done; }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(doneOn, std::this_thread::get_id());
}

TEST(OffLoopCall, WhatTheWorkRaisesReachesDone) {
  io::FdSelectManager mgr(true);
  std::exception_ptr raised;
  bool done = false;
  io::OffLoopCall call([] { throw std::runtime_error("no luck"); },
                       [&](std::exception_ptr e) {
                         raised = e;
                         done = true;
                       });
  ASSERT_TRUE(serveUntil(mgr, [&] { return done; }));
  ASSERT_TRUE(raised);
  try {
    std::rethrow_exception(raised);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no luck");
  }
}

// done may end the call that told it.
TEST(OffLoopCall, DoneMayDestroyTheCall) {
  io::FdSelectManager mgr(true);
  bool done = false;
  std::unique_ptr<io::OffLoopCall> call;
  call = std::make_unique<io::OffLoopCall>([] {},
                                           [&](std::exception_ptr) {
                                             call.reset();
                                             done = true;
                                           });
  ASSERT_TRUE(serveUntil(mgr, [&] { return done; }));
  EXPECT_FALSE(call);
}

// A call dropped while its work runs is never told, and a later call still
// is; one dropped before its work started never runs.
TEST(OffLoopCall, DroppedCallsAreNeverTold) {
  io::FdSelectManager mgr(true);
  // Every thread of the pool held, so that the last call waits in the queue.
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<std::unique_ptr<io::OffLoopCall>> held;
  std::atomic<int> told{0};
  for (int i = 0; i < io::OffLoopCall::kMaxThreads; i++) {
    auto gate = std::make_shared<Gate>();
    gates.push_back(gate);
    held.push_back(std::make_unique<io::OffLoopCall>(
        [gate] {
          gate->started.set_value();
          gate->open.wait();
        },
        [&](std::exception_ptr) { told++; }));
  }
  for (auto& g : gates)
    g->started.get_future().wait();
  std::atomic<bool> queuedRan{false};
  auto queued = std::make_unique<io::OffLoopCall>([&] { queuedRan = true; },
                                                  [&](std::exception_ptr) { told++; });
  queued.reset();
  held.clear();
  for (auto& g : gates)
    g->release.set_value();

  bool laterTold = false;
  io::OffLoopCall later([] {}, [&](std::exception_ptr) { laterTold = true; });
  ASSERT_TRUE(serveUntil(mgr, [&] { return laterTold; }));
  EXPECT_EQ(told, 0);
  EXPECT_FALSE(queuedRan);
}

// No worker outlives the process's exit: a call under way when the program
// ends runs to its end instead of being cut off over what exit destroys.
TEST(OffLoopCall, ExitWaitsForACallUnderWay) {
  std::string out;
  zeltest::FreshRun run;
  run.output = &out;
  run.mustPass = false;  // the copy leaves through exit, in the middle of its test
  if (zeltest::runInFreshProcess(run)) {
    EXPECT_NE(out.find("call ended"), std::string::npos) << out;
    return;
  }
  io::FdSelectManager mgr(true);
  Gate gate;
  auto call = std::make_unique<io::OffLoopCall>(
      [&gate] {
        gate.started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fputs("call ended\n", stdout);
        std::fflush(stdout);
      },
      [](std::exception_ptr) {});
  gate.started.get_future().wait();
  // Dropped: nobody is told, but the work still ends.
  call.reset();
  std::exit(0);
}

}  // namespace
