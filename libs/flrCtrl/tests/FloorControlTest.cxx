// Floor control through a real server core: viewers over TCP that speak
// "FloorControl_v2", the 3.8 test viewer that knows no extensions, and the
// input that reaches the desktop.

#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <sstream>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "SessionExtFixture.h"
#include "flrCtrl/SFeatureFloorControl.h"
#include "flrCtrl/SModuleFloorControl.h"
#include "plat/Configuration.h"
#include "score/ConnRateLimit.h"

namespace {

using namespace sessionext;
using zeltest::ScopedParam;

struct Viewer {
  const char* name;  // one letter, also its key
  const char* perms;
  bool speaks;  // false: the legacy 3.8 viewer
};

struct Case {
  const char* what;
  const char* anyUser;
  const char* legacy;
  std::vector<Viewer> viewers;
  std::vector<std::string> actions;  // "take x", "release x", "leave x"
  std::string drivers;               // whose keys and clipboard reach the desktop
  std::string status;                // "x:<mayTake><isController>" of each speaker
  std::string closed;                // viewers closed at ClientInit
};

struct FloorRun : CoreFixture {
  std::map<std::string, std::unique_ptr<ExtViewer>> v;
  std::map<std::string, std::string> last;

  void connectAll(const Case& c) {
    for (const Viewer& w : c.viewers) {
      auto viewer = w.speaks ? connect(w.name, w.perms, 1, {"FloorControl_v2"})
                             : connectLegacy(w.name, w.perms);
      v[w.name] = std::move(viewer);
      syncAll();
    }
  }
  void syncAll() {
    for (auto& [name, viewer] : v) {
      if (!viewer || !viewer->closeText.empty()) continue;
      // A viewer the server closed counts as closed, whenever it noticed.
      try {
        viewer->sync();
      } catch (std::exception& e) {
        viewer->closeText = e.what();
        continue;
      }
      for (const std::string& b : viewer->take("FloorControl_v2")) {
        MsgFields f(b);
        const unsigned may = f.u8();
        last[name] = std::to_string(may) + std::to_string(f.u8());
      }
    }
  }
  void act(const std::string& action) {
    std::istringstream in(action);
    std::string verb, who;
    in >> verb >> who;
    if (verb == "leave") {
      leave(v[who]);
      v.erase(who);
    } else {
      v[who]->ext("FloorControl_v2", Bytes().u8(verb == "take").s);
      // The server has read the request before any other viewer's sync is
      // answered on its own connection.
      v[who]->sync();
    }
    syncAll();
  }
  std::string drivers() {
    std::string out;
    for (auto& [name, viewer] : v) {
      if (!viewer->closeText.empty()) continue;
      desktop.input.clear();
      viewer->c.keyEvent(true, uint32_t(name[0]));
      viewer->c.keyEvent(false, uint32_t(name[0]));
      // ISO_Left_Tab reaches the desktop as Shift+Tab, the Shift (pressed
      // and released around its press and its release) as much the
      // viewer's input as the Tab.
      viewer->c.keyEvent(true, 0xfe20);
      viewer->c.keyEvent(false, 0xfe20);
      viewer->c.cutText(name);
      viewer->sync();
      auto has = [&](const std::string& line) {
        return int(std::count(desktop.input.begin(), desktop.input.end(), line));
      };
      const bool key = has("key " + std::to_string(int(name[0])) + " down");
      const bool cut = has("cut " + name);
      EXPECT_EQ(key, cut) << name;
      EXPECT_EQ(has("key 65289 down"), key ? 1 : 0) << name;  // Tab
      EXPECT_EQ(has("key 65505 down"), key ? 2 : 0) << name;  // Shift_L
      EXPECT_EQ(has("key 65505 up"), key ? 2 : 0) << name;
      if (key) out += name;
    }
    return out;
  }
  std::string status() {
    std::string out;
    for (auto& [name, s] : last)
      if (v.count(name)) out += (out.empty() ? "" : " ") + name + ":" + s;
    return out;
  }
  std::string closed() {
    std::string out;
    for (auto& [name, viewer] : v)
      if (!viewer->closeText.empty()) out += name;
    return out;
  }
};

TEST(FloorControl, OneViewerDrivesAtATime) {
  const Viewer a{"a", "dkp", true}, b{"b", "dkp", true}, l{"l", "dkp", false};
  const Viewer noInput{"n", "v", true};
  const Case cases[] = {
      {"the first capable viewer gets control", "0", "1", {a, b}, {}, "a", "a:11 b:00", ""},
      {"others may take it when anyone may", "1", "1", {a, b}, {}, "a", "a:11 b:10", ""},
      {"a take from another is refused", "0", "1", {a, b}, {"take b"}, "a", "a:11 b:00", ""},
      {"taking moves control when anyone may", "1", "1", {a, b}, {"take b"}, "b", "a:10 b:11", ""},
      {"released control is free for all", "0", "1", {a, b}, {"release a"}, "", "a:10 b:10", ""},
      {"a release by a non-controller is refused",
       "0",
       "1",
       {a, b},
       {"release b"},
       "a",
       "a:11 b:00",
       ""},
      {"released, then taken", "0", "1", {a, b}, {"release a", "take b"}, "b", "a:00 b:11", ""},
      {"the controller leaving frees control", "0", "1", {a, b}, {"leave a"}, "", "b:10", ""},
      {"legacy drives under policy 2 while no one controls", "0", "2", {l}, {}, "l", "", ""},
      {"legacy is stopped once a viewer takes control", "0", "2", {l, a}, {}, "a", "a:11", ""},
      {"legacy drives again after the release", "0", "2", {l, a}, {"release a"}, "l", "a:10", ""},
      {"legacy is view-only under policy 1", "0", "1", {l}, {}, "", "", ""},
      {"legacy is closed under policy 0", "0", "0", {l, a}, {}, "a", "a:11", "l"},
      {"a viewer without input never controls", "1", "1", {noInput}, {"take n"}, "", "n:00", ""},
      {"a viewer without input does not block others",
       "0",
       "1",
       {noInput, a},
       {},
       "a",
       "a:11 n:00",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedParam any("FloorControlAnyUserCanTakeControl", c.anyUser);
    ScopedParam legacy("FloorControlAllowLegacyClients", c.legacy);
    FloorRun x;
    x.addModule(new flrCtrl::SModuleFloorControl(x.core.get()));
    try {
      x.connectAll(c);
      for (const std::string& act : c.actions)
        x.act(act);
      EXPECT_EQ(x.closed(), c.closed);
      EXPECT_EQ(x.status(), c.status);
      EXPECT_EQ(x.drivers(), c.drivers);
    } catch (std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A viewer releasing and taking control 10,000 times each writes a bounded
// log, with one line counting the rest, and still holds control at the
// end.
TEST(FloorControl, ATakeAndReleaseFloodWritesABoundedLog) {
  FloorRun x;
  x.addModule(new flrCtrl::SModuleFloorControl(x.core.get()));
  const Case c{"", "0", "1", {{"a", "dkp", true}}, {}, "", "", ""};
  x.connectAll(c);
  plattest::LogCapture log({"SFloorControl"}, 100);
  zeltest::ScopedFakeClock clock;  // no refill while it floods
  constexpr int kRounds = 10000;
  ExtViewer& a = *x.v["a"];
  for (int i = 0; i < kRounds; i++) {
    a.ext("FloorControl_v2", Bytes().u8(0).s);
    a.ext("FloorControl_v2", Bytes().u8(1).s);
  }
  // A key behind the flood: once it arrives, the flood has been read. The
  // viewer reads meanwhile what every change told it.
  auto drain = [&] {
    pollfd p = {a.fd, POLLIN, 0};
    bool any = false;
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      a.c.readFramedMsg();
      any = true;
    }
    return any;
  };
  x.desktop.input.clear();
  a.c.keyEvent(true, 'z');
  ASSERT_TRUE(x.runUntil([&] {
    drain();
    return !x.desktop.input.empty();
  }));
  do
    x.runFor(20);
  while (drain());
  a.take("FloorControl_v2");
  size_t lines = 0;
  for (const std::string& l : log.lines)
    lines += l.find("Set controller to") != std::string::npos;
  EXPECT_EQ(lines, size_t(score::ConnRateLimit::kBurst));
  clock.advanceMs(score::ConnRateLimit::kRefillMs);
  x.runFor(30);
  EXPECT_TRUE(log.contains(std::to_string(2 * kRounds - score::ConnRateLimit::kBurst) +
                           " more floor-control changes from "))
      << log.all();
  EXPECT_EQ(x.drivers(), "a");
}

// A viewer closed at ClientInit is told why, with the reason of
// incompatible devices.
TEST(FloorControl, LegacyViewersClosedUnderPolicy0AreToldWhy) {
  ScopedParam legacy("FloorControlAllowLegacyClients", "0");
  FloorRun x;
  x.addModule(new flrCtrl::SModuleFloorControl(x.core.get()));
  auto old = x.connect("o", "dkp");
  EXPECT_TRUE(old->closedByServer());
  EXPECT_EQ(old->closeText, "The connected user's device is not compatible with floor control");
}

// The module going withdraws the extension and leaves the filter chain:
// every viewer's input passes again.
TEST(FloorControl, DroppingTheModuleEndsFloorControl) {
  FloorRun x;
  x.addModule(new flrCtrl::SModuleFloorControl(x.core.get()));
  const Case c{"", "0", "1", {{"a", "dkp", true}, {"b", "dkp", true}}, {}, "", "", ""};
  x.connectAll(c);
  EXPECT_EQ(x.drivers(), "a");
  x.removeModules();
  x.syncAll();
  EXPECT_EQ(x.v["a"]->offered.back(), std::make_pair(std::string("FloorControl_v2"), false));
  EXPECT_EQ(x.drivers(), "ab");
}

// FloorControlEnable creates and drops the modules of running cores.
TEST(FloorControl, FloorControlEnableCreatesAndDropsTheModules) {
  FloorRun x;
  flrCtrl::SFeatureFloorControl feature(&coreFeatures());
  feature.setEnabled(true);
  x.core->startFeatures();
  EXPECT_FALSE(feature.isEnabled());
  EXPECT_EQ(feature.findModule(x.core.get()), nullptr);
  ScopedParam on("FloorControlEnable", "1");
  ASSERT_NE(feature.findModule(x.core.get()), nullptr);
  const Case c{"", "0", "1", {{"a", "dkp", true}, {"b", "dkp", true}}, {}, "", "", ""};
  x.connectAll(c);
  EXPECT_EQ(x.drivers(), "a");
  plat::Configuration::global()->setParam("FloorControlEnable", "0", 10);
  EXPECT_EQ(feature.findModule(x.core.get()), nullptr);
  EXPECT_EQ(x.drivers(), "ab");
}

}  // namespace
