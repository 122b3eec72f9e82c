/*
 * Checks plat::Thread, Mutex and Condition with real threads. Runners store what they saw in their
 * own members, and the tests read these after join(), when the thread can no longer write to them.
 * ThreadingLog captures the lines that threads log about their life, so the tests can compare the
 * steps and their order. The condition tests share Handoff, which sets a flag and signals under
 * the mutex.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "plat/Condition.h"
#include "plat/Exception.h"
#include "plat/Mutex.h"
#include "plat/Thread.h"
#include "plat/ThreadRunner.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

namespace {

// Records the "Threading" lines of one test.
class ThreadingLog {
 public:
  ThreadingLog() : src_(findLogSrc("Threading")) {
    src_->setDestLevel(&capture_, 100);
    src_->recomputeLevel();
  }
  // Detaches capture_ from the log source, which outlives this object; otherwise later lines would
  // go to a destroyed destination.
  ~ThreadingLog() {
    src_->clearDests();
    src_->recomputeLevel();
  }
  // Returns the first word of each line that has the name between spaces, in the order logged. The
  // spaces keep a name from matching as part of a longer one.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const CaptureDest::Line& l : capture_.lines) {
      std::string word = l.text.substr(0, l.text.find(' '));
      if (l.text.find(" " + name + " ") != std::string::npos) out.push_back(word);
    }
    return out;
  }
  std::vector<std::string> texts() { return capture_.texts(); }

 private:
  plat::LogSrc* src_;
  CaptureDest capture_;
};

struct NameRunner : plat::ThreadRunner {
  std::string seenName;
  // 16 bytes is the kernel's limit for a thread name, terminator included.
  char sysName[16] = "";
  std::atomic<int> runs{0};
  void run(plat::Thread* thread) override {
    runs++;
    seenName = plat::Thread::current()->getName();
    EXPECT_EQ(plat::Thread::current(), thread);
    pthread_getname_np(pthread_self(), sysName, sizeof(sysName));
  }
};

TEST(Thread, RunsItsRunnerUnderItsName) {
  ThreadingLog log;
  NameRunner runner;
  {
    plat::Thread t("VideoPacketiserThread", &runner);
    t.start();
    t.start();  // no second thread
    t.join();
    EXPECT_EQ(t.getState(), plat::Thread::kJoined);
  }
  EXPECT_EQ(runner.runs, 1);
  EXPECT_EQ(runner.seenName, "VideoPacketiserThread");
  EXPECT_STREQ(runner.sysName, "VideoPacketiser");  // the kernel keeps 15 bytes
  // The owner's "join" may come before or after the thread's own lines.
  std::vector<std::string> events = log.events("VideoPacketiserThread");
  // "join" comes from the owning thread and may fall anywhere among the lines of the new thread,
  // so the set is compared without order, and the pairs with a fixed order are checked below.
  EXPECT_THAT(events, UnorderedElementsAre("created", "started", "stopped", "join", "joined",
                                           "destroy", "destroyed"));
  auto at = [&](const char* e) { return std::find(events.begin(), events.end(), e); };
  EXPECT_LT(at("created"), at("started"));
  EXPECT_LT(at("started"), at("stopped"));
  EXPECT_LT(at("stopped"), at("joined"));
  EXPECT_LT(at("join"), at("joined"));
  EXPECT_LT(at("joined"), at("destroy"));
  EXPECT_LT(at("destroy"), at("destroyed"));
}

TEST(Thread, NeverStartedThreadJoinsAtOnce) {
  ThreadingLog log;
  NameRunner runner;
  { plat::Thread t("Idle", &runner); }
  EXPECT_EQ(runner.runs, 0);
  // Here the destructor does the joining, so "join" follows "destroy"; there is no "started" or
  // "stopped".
  EXPECT_THAT(log.events("Idle"), ElementsAre("created", "destroy", "join", "joined", "destroyed"));
}

struct FailingRunner : plat::ThreadRunner {
  // An exception that leaves a thread's start function ends the whole process, so Thread has to
  // catch this one.
  void run(plat::Thread*) override { throw plat::Exception("runner broke"); }
};

TEST(Thread, RunnerExceptionIsLoggedAndEndsTheThread) {
  ThreadingLog log;
  FailingRunner runner;
  plat::Thread t("Failing", &runner);
  t.start();
  t.join();
  std::vector<std::string> texts = log.texts();
  bool found = false;
  for (const std::string& line : texts) {
    // rfind with position 0 matches only at the start of the line.
    if (line.rfind("failed    Failing ", 0) == 0) {
      EXPECT_THAT(line, MatchesRegex("failed    Failing [0-9a-f]+: runner broke"));
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(Thread, MainThreadHasOneNativeWrapper) {
  plat::Thread* a = plat::Thread::current();
  plat::Thread* b = plat::Thread::current();
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a->getName(), "Native");
  // The main thread was not started through plat::Thread, so current() supplies a wrapper with a
  // state of its own.
  EXPECT_EQ(a->getState(), plat::Thread::kNative);
  a->join();  // nothing to wait for
}

TEST(Mutex, IsRecursive) {
  plat::Mutex m;
  plat::MutexLocker outer(m);
  plat::MutexLocker inner(m);  // would deadlock on a default mutex
  SUCCEED();
}

struct Handoff : plat::ThreadRunner {
  plat::Mutex mutex;
  // Built from the mutex, which must therefore be declared first.
  plat::Condition cond{mutex};
  bool ready = false;
  void run(plat::Thread*) override {
    plat::MutexLocker lock(mutex);
    ready = true;
    cond.signal();
  }
};

TEST(Condition, WaitReturnsWhenSignalled) {
  Handoff h;
  plat::Thread t("Handoff", &h);
  {
    // Taken before the start, so the runner cannot set ready until wait() gives up the mutex; the
    // signal cannot be missed.
    plat::MutexLocker lock(h.mutex);
    t.start();
    // The flag decides, not the wake-up, since a wait may also end without a signal.
    while (!h.ready)
      EXPECT_TRUE(h.cond.wait(-1));
  }
  t.join();
}

// The monotonic clock does not jump when the system time is set, so differences are real
// durations.
int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// With nobody signalling, a timed wait ends after its time-out (never
// before it) and reports that the time ran out.
TEST(Condition, TimedWaitRunsOut) {
  const int timeouts[] = {0, 1, 30, 250};
  for (int timeoutMs : timeouts) {
    SCOPED_TRACE(timeoutMs);
    plat::Mutex m;
    plat::Condition c(m);
    plat::MutexLocker lock(m);
    int64_t start = monotonicMs();
    bool signalled = true;
    // A spurious wake-up may end a wait early; the caller waits again for
    // the rest, as every caller must.
    int64_t left = timeoutMs;
    // Runs at least once, so a time-out of 0 is tested too. If a 250 ms wait ends early after 100
    // ms, the next one gets the remaining 150.
    do {
      signalled = c.wait(int(left));
      left = timeoutMs - (monotonicMs() - start);
    } while (signalled && left > 0);
    EXPECT_FALSE(signalled);
    int64_t took = monotonicMs() - start;
    EXPECT_GE(took, timeoutMs);
    // Two seconds of slack for a busy machine.
    EXPECT_LT(took, timeoutMs + 2000);
  }
}

// A signal ends a timed wait long before its time-out, with true.
TEST(Condition, TimedWaitReturnsWhenSignalled) {
  Handoff h;
  plat::Thread t("Handoff", &h);
  int64_t start;
  {
    plat::MutexLocker lock(h.mutex);
    start = monotonicMs();
    t.start();
    while (!h.ready)
      EXPECT_TRUE(h.cond.wait(60000));
  }
  t.join();
  // Half the time-out of one wait: far more than a signal needs, yet clearly less than a wait that
  // ran out.
  EXPECT_LT(monotonicMs() - start, 30000);
}

}  // namespace
