#include "agent/UpdateScheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "agent/SServer.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "rfb/Region.h"

namespace {

using zeltest::kMs;

// Milliseconds on the timers' clock, which the tests move by hand.
int64_t nowMs() {
  return plat::TimerClock::mono() / kMs;
}

// A parameter set at a test priority for the length of a test.
class ScopedParam {
 public:
  ScopedParam(const char* name, const char* value) : name_(name) {
    EXPECT_TRUE(plat::Configuration::global()->setParam(name, value, 1000)) << name;
  }
  ~ScopedParam() {
    if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name_))
      p->unset(1000, false);
  }

 private:
  const char* name_;
};

// Records every update with the time it arrived.
class TestServer : public agent::SServer {
 public:
  struct Update {
    int64_t atMs;
    rfb::UpdateInfo info;
  };

  void setPixelBuffer(rfb::PixelBuffer*) override {}
  void setColourMapEntries(int, int) override {}
  void serverCutText(uint32_t, const char*) override {}
  void bell() override {}
  bool isUpdateWanted() override { return wanted; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  void addUpdate(const rfb::UpdateInfo& info) override {
    if (failures > 0) {
      failures--;
      throw plat::ProtocolError("connection lost");
    }
    updates.push_back({nowMs() - startMs, info});
  }
  void setCursor(const rfb::Cursor*) override {}
  void setCursorPos(const plat::Point&) override {}
  void setName(const char*) override {}
  void localInputStarted() override {}
  void setBlankRegion(const rfb::Region&) override {}

  bool wanted = true;
  int failures = 0;
  int64_t startMs = nowMs();
  std::vector<Update> updates;
};

rfb::Region box(int x, int y, int w, int h) {
  return rfb::Region(rfb::Rect(x, y, x + w, y + h));
}

// The fake clocks, stepped by the harness below.
class SchedulerClock : public zeltest::FakeClock {
 public:
  static void tick() {
    mono_ += kMs;
    wall_ += kMs;
  }
};

// An event loop, a server and a scheduler between them; declared in this
// order so that the timers go before their loop. Time moves only in step,
// one millisecond at a time, so every timer fires on its own millisecond.
struct Harness {
  // Runs the loop until done or the limit.
  bool runUntil(const std::function<bool()>& done, int limitMs = 5000) {
    const int64_t end = nowMs() + limitMs;
    for (;;) {
      loop.processEvents(0);
      if (done()) return true;
      if (nowMs() >= end) return false;
      step();
    }
  }
  void runFor(int ms) {
    for (int k = 0; k < ms; k++) {
      loop.processEvents(0);
      step();
    }
    loop.processEvents(0);
  }
  static void step() { SchedulerClock::tick(); }
  void change(const rfb::Region& r) {
    scheduler.addChanged(r);
    scheduler.scheduleUpdate();
  }

  io::FdSelectManager loop{true};
  TestServer server;
  agent::UpdateScheduler scheduler;
};

class UpdateSchedulerTest : public SchedulerClock, public Harness {};
using UpdateScheduler = SchedulerClock;

TEST_F(UpdateSchedulerTest, FirstChangeAfterTheBatchDelayThenAtMostEveryPeriod) {
  scheduler.setServer(&server);
  server.startMs = nowMs();
  change(box(0, 0, 16, 16));
  ASSERT_TRUE(runUntil([&] { return server.updates.size() == 1; }));
  EXPECT_EQ(server.updates[0].atMs, 1);
  EXPECT_TRUE(server.updates[0].info.changed.equals(box(0, 0, 16, 16)));

  // A desktop that changes every millisecond for 150 ms.
  for (int i = 0; i < 150; i++) {
    change(box(i % 100, 0, 1, 1));
    runFor(1);
  }
  ASSERT_TRUE(runUntil([&] { return scheduler.isEmpty() && !scheduler.isPending(); }));
  ASSERT_GE(server.updates.size(), 6u);
  for (size_t k = 1; k < server.updates.size(); k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(server.updates[k].atMs - server.updates[k - 1].atMs, 25);
  }
}

TEST_F(UpdateScheduler, EdgeCases) {
  struct Case {
    const char* name;
    const char* period;
    const char* delay;
    std::function<void(Harness&)> run;
  };
  const Case cases[] = {
      {"delay 0 still waits for the next pass", "25", "0",
       [](Harness& t) {
         t.scheduler.setServer(&t.server);
         t.change(box(1, 1, 4, 4));
         t.scheduler.tryUpdate();  // nothing has fired yet
         EXPECT_TRUE(t.server.updates.empty());
         ASSERT_TRUE(t.runUntil([&] { return t.server.updates.size() == 1; }));
       }},
      {"period 0: every batch goes as soon as it fires", "0", "0",
       [](Harness& t) {
         t.scheduler.setServer(&t.server);
         for (int k = 0; k < 5; k++) {
           t.change(box(k, 0, 1, 1));
           ASSERT_TRUE(t.runUntil([&] { return t.server.updates.size() == size_t(k + 1); }));
         }
         // With a 25 ms period five updates would need 100 ms at least; no
         // timer of the scheduler holds one back now.
         t.change(box(9, 9, 1, 1));
         ASSERT_TRUE(
             t.runUntil([&] { return t.scheduler.isPending() || t.server.updates.size() == 6; }));
         t.scheduler.tryUpdate();
         EXPECT_EQ(t.server.updates.size(), 6u);
       }},
      {"no waiting viewer: nothing until the next request, then everything at once", "25", "1",
       [](Harness& t) {
         t.server.wanted = false;
         t.scheduler.setServer(&t.server);
         for (int k = 0; k < 5; k++) {
           t.change(box(k * 10, 0, 2, 2));
           t.runFor(5);
         }
         EXPECT_TRUE(t.server.updates.empty());
         EXPECT_TRUE(t.scheduler.isPending());
         t.server.wanted = true;
         t.scheduler.tryUpdate();  // the desktop's framebufferUpdateRequest
         ASSERT_EQ(t.server.updates.size(), 1u);
         rfb::Region all;
         for (int k = 0; k < 5; k++)
           all.assignUnion(box(k * 10, 0, 2, 2));
         EXPECT_TRUE(t.server.updates[0].info.changed.equals(all));
       }},
      {"changes before start wait for a server and a request", "25", "1",
       [](Harness& t) {
         t.change(box(5, 5, 3, 3));
         t.runFor(10);
         EXPECT_TRUE(t.scheduler.isPending());
         t.scheduler.tryUpdate();
         t.scheduler.setServer(&t.server);
         EXPECT_TRUE(t.server.updates.empty());
         t.scheduler.tryUpdate();
         ASSERT_EQ(t.server.updates.size(), 1u);
         EXPECT_TRUE(t.server.updates[0].info.changed.equals(box(5, 5, 3, 3)));
       }},
      {"a copy and a change travel in one update", "25", "1",
       [](Harness& t) {
         t.scheduler.setServer(&t.server);
         t.scheduler.addCopied(box(0, 100, 100, 50), plat::Point(0, 100));
         t.change(box(0, 0, 100, 10));
         ASSERT_TRUE(t.runUntil([&] { return t.server.updates.size() == 1; }));
         const rfb::UpdateInfo& u = t.server.updates[0].info;
         EXPECT_TRUE(u.copied.equals(box(0, 100, 100, 50)));
         EXPECT_EQ(u.copyDelta, plat::Point(0, 100));
         EXPECT_TRUE(u.changed.equals(box(0, 0, 100, 10)));
         EXPECT_TRUE(t.scheduler.isEmpty());
         EXPECT_EQ(t.scheduler.copyDelta(), plat::Point());
       }},
      {"the tracker's own reader sees the collected changes", "25", "1",
       [](Harness& t) {
         t.change(box(0, 0, 4, 4));
         t.change(box(8, 0, 4, 4));
         rfb::UpdateInfo u = t.scheduler.getUpdateInfo(box(0, 0, 6, 6));
         EXPECT_TRUE(u.changed.equals(box(0, 0, 4, 4)));
         // What lies outside the clip stays tracked.
         t.scheduler.flushChanged();
         EXPECT_TRUE(t.scheduler.changed().equals(box(8, 0, 4, 4)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedParam period("UpdatePeriod", c.period);
    ScopedParam delay("UpdateBatchDelay", c.delay);
    Harness h;
    c.run(h);
  }
}

TEST_F(UpdateSchedulerTest, ChangedPeriodTakesEffectAtTheNextTimerStart) {
  ScopedParam period("UpdatePeriod", "60");
  scheduler.setServer(&server);
  for (int k = 0; k < 3; k++) {
    change(box(k, k, 1, 1));
    ASSERT_TRUE(runUntil([&] { return server.updates.size() == size_t(k + 1); }));
  }
  EXPECT_EQ(server.updates[1].atMs - server.updates[0].atMs, 60);
  EXPECT_EQ(server.updates[2].atMs - server.updates[1].atMs, 60);
}

// A viewer's ask holds after its request was answered otherwise (a new
// cursor shape): the changes go once the period allows, one hand-over per
// ask, and without an ask they wait for a viewer again.
TEST_F(UpdateSchedulerTest, AnAskHoldsUntilTheChangesAreHandedOver) {
  scheduler.setServer(&server);
  server.startMs = nowMs();
  change(box(0, 0, 8, 8));
  ASSERT_TRUE(runUntil([&] { return server.updates.size() == 1; }));
  server.wanted = false;
  change(box(10, 0, 8, 8));
  // Inside the period: nothing yet, then the period's end hands it over.
  scheduler.requestUpdate();
  EXPECT_EQ(server.updates.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return server.updates.size() == 2; }));
  EXPECT_EQ(server.updates[1].atMs, 26);
  EXPECT_TRUE(server.updates[1].info.changed.equals(box(10, 0, 8, 8)));
  change(box(20, 0, 8, 8));
  runFor(100);
  EXPECT_EQ(server.updates.size(), 2u);
  EXPECT_TRUE(scheduler.isPending());
}

TEST_F(UpdateSchedulerTest, FailedHandOverKeepsTheAreasForTheNextTry) {
  ScopedParam period("UpdatePeriod", "0");
  plattest::LogCapture log({"UpdateScheduler"});
  scheduler.setServer(&server);
  server.failures = 1;
  scheduler.addCopied(box(0, 50, 40, 40), plat::Point(0, 50));
  change(box(100, 100, 8, 8));
  ASSERT_TRUE(runUntil([&] { return !log.lines.empty(); }));
  EXPECT_EQ(log.texts[0], "[ProtocolError] Protocol error: connection lost");
  EXPECT_TRUE(server.updates.empty());
  EXPECT_TRUE(scheduler.isPending());

  // The next request gets everything that was taken.
  scheduler.tryUpdate();
  ASSERT_EQ(server.updates.size(), 1u);
  const rfb::UpdateInfo& u = server.updates[0].info;
  EXPECT_TRUE(u.copied.equals(box(0, 50, 40, 40)));
  EXPECT_EQ(u.copyDelta, plat::Point(0, 50));
  EXPECT_TRUE(u.changed.equals(box(100, 100, 8, 8)));
}

TEST(UpdateSchedulerParams, DefaultsAndRange) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  };
  const Case cases[] = {{"UpdatePeriod", "25", true},
                        {"UpdateBatchDelay", "1", true},
                        {"UpdatePeriod", "-1", false},
                        {"UpdateBatchDelay", "-5", false},
                        {"UpdatePeriod", "2147483647", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    plat::ConfigParameter* p = plat::Configuration::global()->findParam(c.name);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isAdvanced());
    EXPECT_EQ(p->setParam(c.value, 1000), c.accepted);
    p->unset(1000, false);
  }
  EXPECT_EQ(plat::Configuration::global()->findParam("UpdatePeriod")->getValue(), 25);
  EXPECT_EQ(plat::Configuration::global()->findParam("UpdateBatchDelay")->getValue(), 1);
}

}  // namespace

// A desktop whose own clients are busy for a while.
class BusyDesktop : public agent::UpdateScheduler::Callback {
 public:
  void updating() override {}
  bool holdUpdate() override { return nowMs() < busyUntilMs; }
  int64_t busyUntilMs = 0;
};

// A scheduler serving a server, its desktop busy as the case sets.
struct BusyRig {
  BusyDesktop desktop;
  TestServer server;
  io::FdSelectManager loop{true};
  agent::UpdateScheduler scheduler{&desktop};
  BusyRig() { scheduler.setServer(&server); }
};

TEST_F(UpdateScheduler, AnUpdateWaitsForABusyDesktopUpToTheLimit) {
  struct Case {
    const char* name;
    int busyMs;        // from the change on
    int64_t wantAtMs;  // when the update arrives
  };
  const int limit = agent::UpdateScheduler::kMaxHoldMs;
  const Case cases[] = {
      {"idle: after the batch delay", 0, 1},
      {"busy for a while: once it is idle", 6, 6},
      {"busy for ever: at the limit", 100000, 1 + limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusyRig rig;
    rig.desktop.busyUntilMs = nowMs() + c.busyMs;
    rig.server.startMs = nowMs();
    rig.scheduler.addChanged(box(0, 0, 8, 8));
    rig.scheduler.scheduleUpdate();
    for (int k = 0; k < 200 && rig.server.updates.empty(); k++) {
      rig.loop.processEvents(0);
      if (rig.server.updates.empty()) tick();
    }
    ASSERT_EQ(rig.server.updates.size(), 1u);
    EXPECT_EQ(rig.server.updates[0].atMs, c.wantAtMs);
    // A viewer's request while the desktop is busy waits as well.
    rig.scheduler.addChanged(box(20, 0, 8, 8));
    rig.scheduler.scheduleUpdate();
    for (int k = 0; k < 30; k++) {
      tick();
      rig.loop.processEvents(0);
    }
    rig.scheduler.tryUpdate();
    EXPECT_EQ(rig.server.updates.size(), c.busyMs > 1000 ? 1u : 2u);
  }
}

// A desktop that can tell when its busy spell ends (Xzel-core, just before
// the X server sleeps) lets the held update go then, not at the next look.
TEST_F(UpdateScheduler, AHeldUpdateGoesWhenTheDesktopSaysItsBusySpellEnded) {
  struct Case {
    const char* name;
    bool idleAtTheCall;  // the desktop no longer busy when it says so
    int64_t wantAtMs;    // when the update arrives
  };
  const Case cases[] = {
      {"idle: at once", true, 3},
      {"still busy: the call changes nothing", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusyRig rig;
    rig.server.startMs = nowMs();
    // Nothing held: the call starts nothing.
    rig.scheduler.holdEnded();
    rig.loop.processEvents(0);
    EXPECT_TRUE(rig.server.updates.empty());

    rig.desktop.busyUntilMs = nowMs() + 4;
    rig.scheduler.addChanged(box(0, 0, 8, 8));
    rig.scheduler.scheduleUpdate();
    // The batch delay passes at 1 and the looks at 2 and 3 find it busy.
    for (int k = 0; k < 3; k++) {
      tick();
      rig.loop.processEvents(0);
    }
    ASSERT_TRUE(rig.server.updates.empty());
    if (c.idleAtTheCall) rig.desktop.busyUntilMs = nowMs();
    rig.scheduler.holdEnded();
    rig.loop.processEvents(0);
    for (int k = 0; k < 10 && rig.server.updates.empty(); k++) {
      tick();
      rig.loop.processEvents(0);
    }
    ASSERT_EQ(rig.server.updates.size(), 1u);
    EXPECT_EQ(rig.server.updates[0].atMs, c.wantAtMs);
  }
}

// A desktop whose clients draw a large change in pieces may be idle between
// two of them (an X client's put in bands): with a quiet time the update
// waits until no piece came for that long, and the whole change goes as one
// update; without one the first pieces go alone.
class BandedDesktop : public agent::UpdateScheduler::Callback {
 public:
  explicit BandedDesktop(int quiet) : quiet_(quiet) {}
  void updating() override {}
  int quietMs() override { return quiet_; }

 private:
  int quiet_;
};

// A held update goes as soon as the quiet time ends, wherever in it the
// look that found it running came: not a whole millisecond after that look.
TEST_F(UpdateScheduler, AHeldUpdateGoesWhenTheQuietTimeEnds) {
  ScopedParam batch("UpdateBatchDelay", "0");
  for (const int64_t lookAt : {int64_t(1), kMs / 10, 4 * kMs / 10, 9 * kMs / 10}) {
    SCOPED_TRACE(lookAt);
    BandedDesktop desktop(1);
    TestServer server;
    io::FdSelectManager loop(true);
    agent::UpdateScheduler scheduler(&desktop);
    scheduler.setServer(&server);
    const int64_t changedAt = mono_;
    scheduler.addChanged(box(0, 0, 64, 4));
    scheduler.scheduleUpdate();
    mono_ = changedAt + lookAt;
    loop.processEvents(0);
    ASSERT_TRUE(server.updates.empty());
    mono_ = changedAt + kMs - 1;
    loop.processEvents(0);
    EXPECT_TRUE(server.updates.empty());
    mono_ = changedAt + kMs;
    loop.processEvents(0);
    EXPECT_EQ(server.updates.size(), 1u);
    scheduler.setServer(nullptr);
  }
}

TEST_F(UpdateScheduler, APutInPiecesGoesAsOneUpdateAfterTheQuietTime) {
  struct Case {
    const char* name;
    int quietMs;
    int pieces;            // one a millisecond from the first change on
    int64_t wantAtMs;      // when the first update arrives
    int wantFirstPieces;   // bands in the first update
  };
  const int limit = agent::UpdateScheduler::kMaxHoldMs;
  const Case cases[] = {
      {"no quiet time: the first pieces go alone", 0, 6, 1, 2},
      {"a lone change: after the batch delay", 1, 1, 1, 1},
      {"pieces: one update a quiet time after the last", 1, 6, 6, 6},
      {"pieces for ever: at the limit", 1, 200, 1 + limit, 2 + limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BandedDesktop desktop(c.quietMs);
    TestServer server;
    io::FdSelectManager loop(true);
    agent::UpdateScheduler scheduler(&desktop);
    scheduler.setServer(&server);
    server.startMs = nowMs();
    for (int k = 0; k < c.pieces + 40 && server.updates.empty(); k++) {
      if (k < c.pieces) {
        scheduler.addChanged(box(0, 4 * k, 64, 4));
        scheduler.scheduleUpdate();
      }
      loop.processEvents(0);
      // The desktop's thread about to sleep between two pieces.
      scheduler.holdEnded();
      loop.processEvents(0);
      if (server.updates.empty()) SchedulerClock::tick();
    }
    ASSERT_EQ(server.updates.size(), 1u);
    EXPECT_EQ(server.updates[0].atMs, c.wantAtMs);
    EXPECT_TRUE(server.updates[0].info.changed.equals(box(0, 0, 64, 4 * c.wantFirstPieces)));
    scheduler.setServer(nullptr);
  }
}
