// The multi-address connector with connectors whose outcome the test
// decides.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/IoConnected.h"
#include "io/IoConnectorMulti.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "plat/TimerClock.h"

namespace {

using io_test::SocketPair;

// What happened to the connectors of one test.
struct Journal {
  // The start times are measured from the moment the Journal is constructed, so a test creates it
  // before the connectors start. The timers' clock moves only when the test advances it, which is
  // why start times can be compared exactly.
  int64_t begin = plat::TimerClock::mono();
  // An entry stays -1 until its connector is started.
  std::vector<int64_t> startedAt;  // 100-ns units after begin, by connector
  std::vector<bool> deleted;
  std::vector<int> startOrder;
  double msAfterBegin(int i) const { return double(startedAt[i]) / zeltest::kMs; }
};

// Reports what it was told to, from the loop, after the given delay.
class ScriptedConnector : public io::IoConnector, private plat::Timer::Callback {
 public:
  enum Outcome { kSilent, kConnect, kFail };

  // Appends this connector's slots to the journal, so connectors have to be constructed in index
  // order: index 2 is right only when two entries are already there.
  ScriptedConnector(Journal& j, int index, Outcome outcome, int afterMs)
      : journal_(j), index_(index), outcome_(outcome), afterMs_(afterMs), timer_(this) {
    j.startedAt.push_back(-1);
    j.deleted.push_back(false);
  }
  // Writes through the journal reference, so the Journal must outlive the multi connector that
  // owns this one. The tests declare it first for that reason.
  ~ScriptedConnector() override {
    journal_.deleted[index_] = true;
    if (pair_) pair_.reset();
  }

  // Notes the start at once but reports only from the timer, even for a delay of 0, so the
  // callback does not run inside start(). A silent connector arms no timer and reports nothing.
  void start(io::IoConnected* cb) override {
    cb_ = cb;
    journal_.startedAt[index_] = plat::TimerClock::mono() - journal_.begin;
    journal_.startOrder.push_back(index_);
    if (outcome_ != kSilent) timer_.start(afterMs_);
  }
  // The synchronous path uses neither the delay nor the journal's start records. Here kSilent
  // throws just as kFail does, since there is no later moment at which to stay quiet.
  io::Io* connect() override {
    if (outcome_ != kConnect) {
      throw plat::Exception(plat::kFmt, "connector %d failed", index_);
    }
    pair_ = std::make_unique<SocketPair>();
    return new io::FdIo(pair_->release(0));
  }

 private:
  bool handleTimeout(plat::Timer*) override {
    if (outcome_ == kFail) {
      cb_->connectFailed(this, plat::Exception(plat::kFmt, "connector %d failed", index_));
    } else {
      // The far end stays in the member, so the new connection does not see end of file while this
      // connector lives. The near end is released to the FdIo, which keeps the pair from closing
      // it a second time.
      pair_ = std::make_unique<SocketPair>();
      cb_->connected(this, io::IoPtr(new io::FdIo(pair_->release(0))));
    }
    return false;
  }

  Journal& journal_;
  int index_;
  Outcome outcome_;
  int afterMs_;
  plat::Timer timer_;
  io::IoConnected* cb_ = nullptr;
  std::unique_ptr<SocketPair> pair_;
};

// Counts reports instead of setting a flag, so a second one shows up. The connection handle is an
// unnamed parameter and ends the connection when it is destroyed after the call.
class Outcome : public io::IoConnected {
 public:
  void connected(io::IoConnector* c, io::IoPtr) override {
    from = c;
    connections++;
  }
  void connectFailed(io::IoConnector* c, const plat::Exception& e) override {
    from = c;
    failures++;
    error = e.message();
  }
  io::IoConnector* from = nullptr;
  int connections = 0;
  int failures = 0;
  std::string error;
};

// afterMs runs from the connector's own start, not from the start of the test.
struct Script {
  ScriptedConnector::Outcome outcome;
  int afterMs;
};

// Adds the connectors in script order, so a script's position is also its index in the journal and
// in the error texts.
std::unique_ptr<io::IoConnectorMulti> makeMulti(Journal& j, int staggerMs,
                                                const std::vector<Script>& scripts) {
  auto multi = std::make_unique<io::IoConnectorMulti>(staggerMs);
  for (size_t i = 0; i < scripts.size(); i++) {
    multi->add(std::make_unique<ScriptedConnector>(j, static_cast<int>(i), scripts[i].outcome,
                                                   scripts[i].afterMs));
  }
  return multi;
}

// The connectors' delays run on the timers' clock, a millisecond a pass.
class IoConnectorMultiTimers : public zeltest::FakeClock {
 protected:
  // Moves the clock one millisecond and then serves the loop, so a timer runs in the very
  // millisecond it falls due. Larger steps would blur the exact start times the tests expect. At
  // the limit it records a failure and gives the condition a last look.
  bool runTimedUntil(const std::function<bool()>& done, int limitMs = 10000) {
    for (int ms = 0; ms < limitMs; ms++) {
      if (done()) return true;
      advanceMs(1);
      mgr.processEvents(0);
    }
    ADD_FAILURE() << "condition not reached within " << limitMs << " ms of the timers' clock";
    return done();
  }
  // As a member of the derived fixture, the loop is made after the fake clock's fixture and
  // destroyed before it.
  io::FdSelectManager mgr{true};
};

// With a stagger of 10 ms the connectors start at 0, 10 and 20 ms. The second reports 15 ms after
// its own start, at 25 ms, when the third is already running, so both the full start order and the
// deletion of the silent ones can be checked.
TEST_F(IoConnectorMultiTimers, StaggeredStartsFirstConnectionWinsTheOthersAreDeleted) {
  Journal j;
  Outcome out;
  auto multi = makeMulti(j, 10,
                         {{ScriptedConnector::kSilent, 0},
                          {ScriptedConnector::kConnect, 15},
                          {ScriptedConnector::kSilent, 0}});
  multi->start(&out);
  ASSERT_TRUE(runTimedUntil([&] { return out.connections + out.failures > 0; }));
  EXPECT_EQ(out.connections, 1);
  // The report names the multi connector itself, not the one inside it that won.
  EXPECT_EQ(out.from, multi.get());
  EXPECT_EQ(j.startOrder, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(j.msAfterBegin(1), 10.0);
  EXPECT_EQ(j.msAfterBegin(2), 20.0);
  EXPECT_EQ(j.deleted, (std::vector<bool>{true, true, true}));
  // Further passes would bring out a second report.
  io_test::runPasses(mgr);
  EXPECT_EQ(out.connections + out.failures, 1);
}

// Last means last in time, not in the list. Connectors 1 and 2 fail as soon as they are started,
// while connector 0 started at 0 and fails at 60 ms, so its message is the one reported.
TEST_F(IoConnectorMultiTimers, AllFailingGiveOneReportWithTheLastError) {
  Journal j;
  Outcome out;
  // The first finishes failing last.
  auto multi = makeMulti(j, 10,
                         {{ScriptedConnector::kFail, 60},
                          {ScriptedConnector::kFail, 0},
                          {ScriptedConnector::kFail, 0}});
  multi->start(&out);
  ASSERT_TRUE(runTimedUntil([&] { return out.failures > 0; }));
  io_test::runPasses(mgr);
  EXPECT_EQ(out.failures, 1);
  EXPECT_EQ(out.connections, 0);
  EXPECT_EQ(out.error, "connector 0 failed");
}

TEST_F(IoConnectorMultiTimers, FailureStartsTheNextWithoutWaitingForTheDelay) {
  Journal j;
  Outcome out;
  // The timers' clock stands still and the stagger is an hour: only the
  // failure can start the second.
  auto multi =
      makeMulti(j, 3600000, {{ScriptedConnector::kFail, 0}, {ScriptedConnector::kConnect, 0}});
  multi->start(&out);
  // Uses the helper that leaves the timers' clock alone; the 5000 ms limit is real time. Timers
  // with a delay of 0 are due without the clock moving.
  ASSERT_TRUE(io_test::runUntil(
      mgr, [&] { return out.connections > 0; }, 5000));
  EXPECT_EQ(j.startOrder, (std::vector<int>{0, 1}));
}

TEST_F(IoConnectorMultiTimers, NegativeDelayRunsOneAtATime) {
  Journal j;
  Outcome out;
  // A stagger of -1 sets no timed start, so the second connector begins when the first fails, at
  // 30 ms.
  auto multi = makeMulti(j, -1, {{ScriptedConnector::kFail, 30}, {ScriptedConnector::kConnect, 0}});
  multi->start(&out);
  ASSERT_TRUE(runTimedUntil([&] { return out.connections > 0; }));
  EXPECT_EQ(j.msAfterBegin(1), 30.0);  // only once the first had failed
}

struct SyncCase {
  const char* what;
  std::vector<Script> scripts;
  bool connects;
  // Compared only when connects is false.
  const char* error;
};

const SyncCase kSyncCases[] = {
    {"first fails, second connects",
     {{ScriptedConnector::kFail, 0}, {ScriptedConnector::kConnect, 0}},
     true,
     ""},
    {"first connects", {{ScriptedConnector::kConnect, 0}, {ScriptedConnector::kFail, 0}}, true, ""},
    {"all fail: the last error",
     {{ScriptedConnector::kFail, 0}, {ScriptedConnector::kFail, 0}},
     false,
     "connector 1 failed"},
};

TEST(IoConnectorMulti, SynchronousConnectTriesEachInTurn) {
  for (const SyncCase& c : kSyncCases) {
    SCOPED_TRACE(c.what);
    io::FdSelectManager mgr(true);
    Journal j;
    auto multi = makeMulti(j, -1, c.scripts);
    try {
      // connect() hands back a raw pointer that the caller has to delete, or throws once no
      // connector is left to try.
      io::Io* io = multi->connect();
      EXPECT_TRUE(c.connects);
      delete io;
    } catch (plat::Exception& e) {
      EXPECT_FALSE(c.connects);
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

}  // namespace
