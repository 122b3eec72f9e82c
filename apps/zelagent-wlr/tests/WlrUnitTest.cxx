// The wlroots agent's pieces that need no compositor: pixel formats of the
// screencopy buffers, the poll delay, the desktop-user watch and the search
// for the console's Wayland session.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DesktopUidMonitorWayland.h"
#include "LogCapture.h"
#include "SDesktopWlr.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "TempDir.h"
#include "WaylandSession.h"
#include "WlrScreenMgr.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "rfb/PixelFormat.h"

namespace {

// Checks pieces of the agent by table, faking what surrounds them: parameters, environment
// variables, Unix sockets in temporary folders and a small copy of /proc. The scoped helpers hold
// a setting while the call under test runs, so they are built before that call, once per table
// row. Listener provides the sockets, both for the desktop-user tests and, inside FakeSession, for
// the session search. Expected failures are caught as plat::Exception and compared by message.
constexpr uint32_t fourcc(const char (&c)[5]) {
  // The first character lands in the lowest byte, so "RG16" gives 0x36314752. Going through
  // uint8_t keeps a negative char from spreading sign bits into the higher bytes.
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

// The shifts are bit positions within the 32-bit pixel. A format without alpha has depth 24 and
// both alpha fields 0.
struct FormatCase {
  const char* name;
  uint32_t code;
  int depth, red, green, blue, alphaShift, alphaMax;
};
// wl_shm numbers its two basic formats 0 and 1 instead of using their character codes, hence the
// plain numbers in the first rows. In BA24 alpha sits in the low byte, so its shift is 0 like that
// of the formats without alpha; only alphaMax and depth tell them apart.
const FormatCase kFormats[] = {
    {"ARGB8888", 0, 32, 16, 8, 0, 24, 255},
    {"XRGB8888", 1, 24, 16, 8, 0, 0, 0},
    {"AB24", fourcc("AB24"), 32, 0, 8, 16, 24, 255},
    {"XB24", fourcc("XB24"), 24, 0, 8, 16, 0, 0},
    {"BA24", fourcc("BA24"), 32, 8, 16, 24, 0, 255},
    {"RA24", fourcc("RA24"), 32, 24, 16, 8, 0, 255},
    {"BX24", fourcc("BX24"), 24, 8, 16, 24, 0, 0},
    {"RX24", fourcc("RX24"), 24, 24, 16, 8, 0, 0},
};

TEST(WlrScreenMgr, EachShmFormatHasItsPixelFormat) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    const rfb::PixelFormat pf = wlr::WlrScreenMgr::pixelFormatOf(c.code);
    // Depth 24 still takes four bytes per pixel, so bpp does not follow c.depth.
    EXPECT_EQ(pf.bpp, 32);
    EXPECT_EQ(pf.depth, c.depth);
    EXPECT_FALSE(pf.bigEndian);
    EXPECT_TRUE(pf.trueColour);
    EXPECT_EQ(pf.redMax, 255);
    EXPECT_EQ(pf.greenMax, 255);
    EXPECT_EQ(pf.blueMax, 255);
    EXPECT_EQ(pf.redShift, c.red);
    EXPECT_EQ(pf.greenShift, c.green);
    EXPECT_EQ(pf.blueShift, c.blue);
    EXPECT_EQ(pf.alphaShift, c.alphaShift);
    EXPECT_EQ(pf.alphaMax, c.alphaMax);
    EXPECT_TRUE(pf.isValid());
  }
}

TEST(WlrScreenMgr, AnUnknownFormatIsLoggedAndRefused) {
  // RGB565, a 24-bit format, and codes next to the known ones.
  for (uint32_t code : {fourcc("RG16"), fourcc("RG24"), fourcc("XR30"), 2u, fourcc("AB25")}) {
    SCOPED_TRACE(code);
    // A fresh capture for each code, so a line logged for an earlier code cannot satisfy the check
    // below.
    plattest::LogCapture log({"WlrScreenMgr"});
    try {
      wlr::WlrScreenMgr::pixelFormatOf(code);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining codes are still tried.
      ADD_FAILURE() << "no failure";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "unknown pixel format");
    }
    EXPECT_TRUE(log.has("WlrScreenMgr: unknown pixel format")) << log.all();
  }
}

struct PollCase {
  const char* interval;
  const char* batch;
  int delay;
};
// The delay is interval minus batch, held at 0 from below: 20 - 5 = 15, while 1 - 7 = -6 becomes
// 0. A batch delay of 0 leaves the whole interval.
const PollCase kPolls[] = {
    {"50", "1", 49},  // the defaults
    {"1", "1", 0},
    {"1", "7", 0},  // never negative
    {"1000", "0", 1000},
    {"20", "5", 15},
};

TEST(SDesktopWlr, PollDelayIsTheIntervalLessTheBatchDelay) {
  for (const auto& c : kPolls) {
    SCOPED_TRACE(std::string(c.interval) + " " + c.batch);
    zeltest::ScopedParam interval("_PollIntervalWlr", c.interval);
    zeltest::ScopedParam batch("UpdateBatchDelay", c.batch);
    // A refused value would make the delay compared below meaningless, so the test stops here.
    ASSERT_TRUE(interval.ok());
    ASSERT_TRUE(batch.ok());
    EXPECT_EQ(wlr::SDesktopWlr::pollDelay(), c.delay);
  }
}

// 0 and 1001 lie just outside the range; the poll table above has 1 and 1000 accepted, so together
// they pin both ends.
TEST(SDesktopWlr, PollIntervalKeepsToItsRange) {
  for (const char* bad : {"0", "1001", "-5"}) {
    SCOPED_TRACE(bad);
    zeltest::ScopedParam interval("_PollIntervalWlr", bad);
    EXPECT_FALSE(interval.ok());
  }
}

// A listening Unix socket at path, closed at the end.
class Listener {
 public:
  explicit Listener(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    // The && chain stops at the first failing call, so bind never sees a bad descriptor. A
    // constructor cannot return the result, so callers must ask ok() before relying on the socket.
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
          listen(fd_, 4) == 0;
  }
  // Closing a Unix socket leaves its file behind. The unlink removes it, which the desktop-user
  // test needs when it drops the listener and expects the user to be gone.
  ~Listener() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

// Keeps the reports in order, so a repeated one shows up as an extra entry.
struct UidReports : wlr::DesktopUidMonitorWayland::Callback {
  void desktopUidChanged(int uid) override { uids.push_back(uid); }
  std::vector<int> uids;
};

TEST(DesktopUidMonitorWayland, TheUserIsTheNumberEndingTheRuntimeDir) {
  zeltest::TempDir tmp("zel-uid");
  // The socket must be the named user's: root gives it to 1000, anyone else
  // names the folder after themselves.
  const bool root = geteuid() == 0;
  const int uid = root ? 1000 : int(geteuid());
  const std::string dir = tmp / std::to_string(uid);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Held by pointer so that the socket can go halfway through the test while the folder and the
  // variables stay.
  auto listener = std::make_unique<Listener>(dir + "/wayland-1");
  ASSERT_TRUE(listener->ok());
  if (root) {
    // A group of -1 leaves the group as it is; only the owner matters here.
    ASSERT_EQ(chown((dir + "/wayland-1").c_str(), uid_t(uid), gid_t(-1)), 0);
  }
  zeltest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());
  zeltest::ScopedEnv display("WAYLAND_DISPLAY", "wayland-1");

  // Declared before the monitor, so it is destroyed after it. The test never runs the loop: it
  // calls check() itself instead of waiting for the timer.
  io::FdSelectManager loop(true);
  UidReports reports;
  wlr::DesktopUidMonitorWayland monitor(&reports);
  EXPECT_EQ(monitor.timer().getInterval(), 2000);
  plattest::LogCapture log({"DesktopUidMonitorWayland"});
  monitor.check();
  monitor.check();  // no change: no second report
  EXPECT_EQ(reports.uids, std::vector<int>{uid});
  EXPECT_TRUE(log.contains("Desktop user is " + std::to_string(uid))) << log.all();
  listener.reset();
  monitor.check();
  // -1 means no desktop user. Losing the socket is a change from uid, so it is reported, although
  // the variables still name the folder.
  EXPECT_EQ(reports.uids, (std::vector<int>{uid, -1}));
}

// What the environment names is the session's to write: only a socket the
// named user owns makes that user the desktop's.
TEST(DesktopUidMonitorWayland, OnlyAWholeNumberOwningTheSocketCounts) {
  const bool root = geteuid() == 0;
  const std::string own = std::to_string(geteuid());
  struct Case {
    const char* name;
    std::string leaf;
    uid_t owner;  // the socket's owner
    bool slash;
    int expected;
  };
  // With user 1000 the leaves are "1000", "run1000" and "1000x": digits at the end of a longer
  // name or before other text do not count. 99999999999 does not fit a 32-bit int.
  std::vector<Case> cases = {
      {"own number", own, geteuid(), false, int(geteuid())},
      {"trailing slash", own, geteuid(), true, int(geteuid())},
      {"not a number", "run" + own, geteuid(), false, -1},
      {"number and text", own + "x", geteuid(), false, -1},
      {"too large", "99999999999", geteuid(), false, -1},
  };
  // Root can give the socket away: a number that is not its owner's.
  if (root) cases.push_back({"someone else's number", "1000", 1001, false, -1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir tmp("zel-uid");
    const std::string dir = tmp / c.leaf;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    Listener listener(dir + "/wayland-0");
    ASSERT_TRUE(listener.ok());
    // True only for the case added for root, where the folder says 1000 and the socket belongs to
    // 1001. Giving a file to another user takes root's rights.
    if (c.owner != geteuid()) {
      ASSERT_EQ(chown((dir + "/wayland-0").c_str(), c.owner, gid_t(-1)), 0);
    }
    zeltest::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir + (c.slash ? "/" : "")).c_str());
    zeltest::ScopedEnv display("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(wlr::DesktopUidMonitorWayland::findUid(), c.expected);
  }
}

// Finding nobody gives -1, which is no change for a monitor that has not seen a user yet. In the
// first monitor test the same -1 follows a real uid and is reported.
TEST(DesktopUidMonitorWayland, MissingVariablesReportNothingUntilAUserWasSeen) {
  zeltest::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  zeltest::ScopedEnv display("WAYLAND_DISPLAY", nullptr);
  io::FdSelectManager loop(true);
  UidReports reports;
  wlr::DesktopUidMonitorWayland monitor(&reports);
  monitor.check();
  EXPECT_TRUE(reports.uids.empty());
  EXPECT_EQ(monitor.lastUid(), -1);
}

// A fake X socket folder whose one socket this process serves, and a fake
// /proc where this process's environment is what the test says.
class FakeSession {
 public:
  explicit FakeSession(const std::vector<std::string>& env)
      : x11_(tmp_ / "X11"), proc_(tmp_ / "proc") {
    mkdir(x11_.c_str(), 0700);
    // The folder is named after this process because this process also listens on the X7 socket,
    // so the socket's owner and the /proc entry agree.
    const std::string pidDir = proc_ + "/" + std::to_string(getpid());
    mkdir(proc_.c_str(), 0700);
    mkdir(pidDir.c_str(), 0700);
    std::ifstream status("/proc/self/status");
    // The real status is copied, so its fields are true for this process. The temporary stream
    // closes at the end of the statement, and environ at the end of the constructor, so both files
    // are complete before a test searches them.
    std::ofstream(pidDir + "/status") << status.rdbuf();
    std::ofstream environ(pidDir + "/environ");
    for (const std::string& e : env)
      environ << e << '\0';
    listener_ = std::make_unique<Listener>(x11_ + "/X7");
  }
  const std::string& x11() const { return x11_; }
  const std::string& proc() const { return proc_; }
  bool ok() const { return listener_->ok(); }

 private:
  // Must stay the first member: x11_ and proc_ are built from it, and it is destroyed last, after
  // the listener has removed its socket.
  zeltest::TempDir tmp_{"zel-session"};
  std::string x11_, proc_;
  std::unique_ptr<Listener> listener_;
};

TEST(WaylandSession, TheXServersRuntimeDirNamesTheSocket) {
  zeltest::TempDir runtime("zel-runtime");
  Listener wayland(runtime / "wayland-3");
  ASSERT_TRUE(wayland.ok());
  FakeSession session({"HOME=/nowhere", "XDG_RUNTIME_DIR=" + runtime.path()});
  ASSERT_TRUE(session.ok());
  // The way leads from X7 to this process, to its XDG_RUNTIME_DIR entry (the second one, after
  // HOME) and to wayland-3, which is found although 0 to 2 do not exist.
  const wlr::WaylandSession found = wlr::findWaylandSession(session.x11(), session.proc());
  EXPECT_EQ(found.runtimeDir, runtime.path());
  EXPECT_EQ(found.display, "wayland-3");
}

TEST(WaylandSession, NoSessionIsAFailure) {
  zeltest::TempDir runtime("zel-runtime");
  Listener beyond(runtime / "wayland-9");  // only 0 to 8 are tried
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  // The three cases fail at different steps, yet the caller gets the same message for each. The
  // last one has a live socket in the folder, but its number is past the range.
  const Case cases[] = {
      {"no runtime dir", {"HOME=/nowhere"}},
      {"empty runtime dir", {"XDG_RUNTIME_DIR="}},
      {"no socket in it", {"XDG_RUNTIME_DIR=" + runtime.path()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session(c.env);
    ASSERT_TRUE(session.ok());
    try {
      wlr::findWaylandSession(session.x11(), session.proc());
      ADD_FAILURE() << "found a session";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "WAYLAND_DISPLAY not set");
    }
  }
}

}  // namespace
