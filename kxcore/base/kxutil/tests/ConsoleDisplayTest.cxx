#include "kxutil/ConsoleDisplay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeConsole.h"
#include "LogCapture.h"
#include "ScopedAccount.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"

namespace {

using zeltest::FakeConsole;

// A user other than root for the X servers of users: nobody when the test
// runs as root, else the test's own user.
uid_t userUid() {
  return geteuid() == 0 ? 65534 : geteuid();
}
gid_t userGid() {
  return geteuid() == 0 ? 65534 : getegid();
}

struct Recorder : kxutil::ConsoleDisplay::Callback {
  void consoleDisplayChanged(bool found) override { reports.push_back(found); }
  std::vector<bool> reports;
};

struct ServerSpec {
  int socket;  // X<socket>
  bool root;   // else the user's
  std::vector<std::string> args;
  int ttyNr = 0;  // controlling terminal in the stat record
};

struct SearchCase {
  const char* name;
  int vt;
  bool matchTty;
  std::vector<ServerSpec> servers;
  std::vector<std::pair<int, bool>> ttys;  // VT devices: number, owned by root
  int expectSocket;                        // -1: none found
  const char* display;
  const char* auth;
};

const SearchCase kSearchCases[] = {
    {"nothing listens", 2, true, {}, {}, -1, "", ""},
    {"the server started on the active VT is taken, the other not",
     2,
     true,
     {{0, false, {"/usr/lib/xorg/Xorg", ":0", "vt2", "-auth", "/no/such/auth"}},
      {1, false, {"/usr/lib/xorg/Xorg", ":1", "vt3"}}},
     {{2, false}},
     0,
     ":0",
     ""},
    {"Xwayland alone is never the console's",
     0,
     true,
     {{0, true, {"/usr/bin/Xwayland", ":0"}}},
     {},
     -1,
     "",
     ""},
    {"gnome-shell neither", 0, true, {{0, true, {"/usr/bin/gnome-shell"}}}, {}, -1, "", ""},
    {"the socket's name is the display, not the arguments",
     1,
     true,
     {{1, true, {"Xorg", ":7", "vt1"}}},
     {},
     1,
     ":1",
     ""},
    {"without VT matching the arguments are not read",
     2,
     false,
     {{0, true, {"Xorg", ":0", "-auth", "/etc/passwd"}}},
     {},
     0,
     ":0",
     ""},
    {"no active VT: a root server is taken as it is",
     0,
     true,
     {{0, true, {"Xorg", ":0", "vt5"}}},
     {},
     0,
     ":0",
     ""},
    {"no active VT: a user's server that owns tty0 is taken",
     0,
     true,
     {{0, false, {"Xorg", ":0"}}},
     {{0, false}},
     0,
     ":0",
     ""},
    {"a user's server whose user does not own the VT is refused",
     2,
     true,
     {{0, false, {"Xorg", ":0", "vt2"}}},
     {{2, true}},
     -1,
     "",
     ""},
    {"a user's server without the VT's device is refused",
     2,
     true,
     {{0, false, {"Xorg", ":0", "vt2"}}},
     {},
     -1,
     "",
     ""},
    {"a root server needs no VT device",
     2,
     true,
     {{0, true, {"Xorg", ":0", "vt2"}}},
     {},
     0,
     ":0",
     ""},
    {"the controlling terminal marks the VT when the arguments do not",
     3,
     true,
     {{0, true, {"Xorg", ":0"}, (4 << 8) | 3}},
     {},
     0,
     ":0",
     ""},
    {"a controlling terminal that is another VT does not",
     3,
     true,
     {{0, true, {"Xorg", ":0"}, (4 << 8) | 4}},
     {},
     -1,
     "",
     ""},
    {"a terminal of another major is no VT",
     3,
     true,
     {{0, true, {"Xorg", ":0"}, (136 << 8) | 3}},
     {},
     -1,
     "",
     ""},
};

TEST(ConsoleDisplay, SearchAcceptsOnlyTheConsolesXServer) {
  io::FdSelectManager loop(true);  // the VT monitor polls on it
  bool skippedRoot = false;
  for (const SearchCase& c : kSearchCases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir("zel-console");
    FakeConsole fake(dir.path());
    fake.vt = c.vt;
    zeltest::ScopedParam match("_MatchTty", c.matchTty ? "1" : "0");
    std::map<int, pid_t> pids;
    bool ok = true;
    for (const ServerSpec& s : c.servers) {
      uid_t uid = s.root ? 0 : userUid();
      gid_t gid = s.root ? 0 : userGid();
      pid_t pid = fake.addXServer(s.socket, uid, gid, s.args, 1, s.ttyNr);
      if (pid < 0) ok = false;
      pids[s.socket] = pid;
    }
    for (auto [n, root] : c.ttys)
      if (!fake.addTty(n, root ? 0 : userUid())) ok = false;
    if (!ok) {
      skippedRoot = true;
      continue;
    }
    Recorder rec;
    kxutil::ConsoleDisplay console(5000, &rec, fake.paths(), fake.vtSource());
    bool found = console.search();
    EXPECT_EQ(found, c.expectSocket >= 0);
    EXPECT_EQ(console.xServerPid(), c.expectSocket >= 0 ? pids[c.expectSocket] : -1);
    std::string display = c.display ? c.display : ":" + std::to_string(c.expectSocket);
    EXPECT_EQ(console.displayName(), display);
    EXPECT_EQ(console.authFile(), c.auth);
    uid_t uid = 1;
    gid_t gid = 1;
    EXPECT_EQ(console.getXServerOwner(uid, gid), found);
    if (found && c.expectSocket >= 0) {
      bool root = false;
      for (const ServerSpec& s : c.servers)
        if (s.socket == c.expectSocket) root = s.root;
      EXPECT_EQ(uid, root ? 0 : userUid());
      EXPECT_EQ(gid, root ? 0 : userGid());
    }
  }
  if (skippedRoot) ZEL_SKIP_MISSING() << "root, for X servers of root and of another user";
}

// What answers is taken from the kernel; sockets without a listener, links
// and records that name another user than the one who listens are passed
// over.
TEST(ConsoleDisplay, SearchTrustsOnlyWhatReallyAnswers) {
  io::FdSelectManager loop(true);  // the VT monitor polls on it
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, for an X server of another user";
  struct Case {
    const char* name;
    std::function<void(FakeConsole&, const std::string&)> setUp;
  };
  const Case cases[] = {
      {"a socket nobody listens on",
       [](FakeConsole& f, const std::string&) {
         f.addXServer(0, 0, 0, {"Xorg", ":0"});
         // The listener goes; its socket file stays.
         std::string path = f.socketPath(0);
         std::string kept = path + ".kept";
         rename(path.c_str(), kept.c_str());
         f.removeXServer(0);
         rename(kept.c_str(), path.c_str());
       }},
      {"a link to a live X socket",
       [](FakeConsole& f, const std::string& root) {
         f.addXServer(3, 0, 0, {"Xorg", ":3"});
         std::string elsewhere = root + "/elsewhere";
         rename(f.socketPath(3).c_str(), elsewhere.c_str());
         symlink(elsewhere.c_str(), f.socketPath(0).c_str());
       }},
      {"a record whose user is not the listener's",
       [](FakeConsole& f, const std::string&) {
         pid_t pid = f.addXServer(0, 65534, 65534, {"Xorg", ":0"});
         f.writeRecord(pid, 1, 0, 0, {"Xorg", ":0"}, {});
       }},
      {"a socket whose name is no display number",
       [](FakeConsole& f, const std::string& root) {
         f.addXServer(2, 0, 0, {"Xorg", ":2"});
         rename(f.socketPath(2).c_str(), (root + "/x11/X2.evil").c_str());
       }},
      {"a listener without a record",
       [](FakeConsole& f, const std::string& root) {
         pid_t pid = f.addXServer(0, 0, 0, {"Xorg", ":0"});
         std::string status = root + "/proc/" + std::to_string(pid) + "/status";
         unlink(status.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir("zel-console");
    FakeConsole fake(dir.path());
    c.setUp(fake, dir.path());
    Recorder rec;
    kxutil::ConsoleDisplay console(5000, &rec, fake.paths(), fake.vtSource());
    EXPECT_FALSE(console.search());
    EXPECT_EQ(console.xServerPid(), -1);
    EXPECT_EQ(console.displayName(), "");
  }
}

// The authorisation file is opened by the server's programs, which may run
// as root: it is used only when root or the X server's owner could have put
// it there.
TEST(ConsoleDisplay, AuthFileOnlyWhenItsOwnerCouldHavePutIt) {
  io::FdSelectManager loop(true);  // the VT monitor polls on it
  zeltest::TrustedDir trusted("zel-console-auth");
  if (!trusted.ok()) ZEL_SKIP_MISSING() << trusted.whyNot();
  zeltest::TempDir dir("zel-console");
  chmod(dir.path().c_str(), 0777);  // a folder anybody may change
  const uid_t owner = userUid();
  const uid_t other = geteuid() == 0 ? 65533 : geteuid();
  auto make = [](const std::string& path, uid_t uid) {
    std::ofstream(path) << "cookie";
    EXPECT_TRUE(chown(path.c_str(), uid, gid_t(-1)) == 0 || uid == geteuid());
    return path;
  };
  struct Case {
    const char* name;
    std::string path;
    bool used;
    bool rootServer = false;
  };
  std::string link = trusted / "link";
  symlink(make(trusted / "target", owner).c_str(), link.c_str());
  const std::string roots = make(trusted / "roots", 0);
  std::vector<Case> cases = {
      {"the owner's file in a trusted folder", make(trusted / "owners", owner), true},
      {"root's file for a user's X server", roots, owner == 0},
      {"root's file for root's X server", roots, true, true},
      {"a file in a folder others may change", make(dir / "auth", owner), false},
      {"a link", link, false},
      {"a missing file", trusted / "missing", false},
      {"a relative path", "auth", false},
  };
  if (other != owner && other != 0)
    cases.push_back({"another user's file", make(trusted / "others", other), false});
  mkdir((trusted / "dir").c_str(), 0755);
  cases.push_back({"a folder", trusted / "dir", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir tree("zel-console");
    FakeConsole fake(tree.path());
    fake.vt = 2;
    if (!fake.addTty(2, owner)) ZEL_SKIP_MISSING() << "root, to give a device to another user";
    const uid_t serverUid = c.rootServer ? 0 : owner;
    if (fake.addXServer(0, serverUid, c.rootServer ? 0 : userGid(),
                        {"Xorg", ":0", "vt2", "-auth", c.path}) < 0)
      ZEL_SKIP_MISSING() << "root, for an X server of another user";
    Recorder rec;
    kxutil::ConsoleDisplay console(5000, &rec, fake.paths(), fake.vtSource());
    EXPECT_TRUE(console.search());
    EXPECT_EQ(console.authFile(), c.used ? c.path : "");
    std::map<std::string, std::string> env{{"XAUTHORITY", "before"}};
    console.sessionEnv(env, false);
    EXPECT_EQ(env["DISPLAY"], ":0");
    EXPECT_EQ(env["XAUTHORITY"], c.used ? c.path : "before");
  }
}

// Root reads a user's cookie file as that user, through no link, and only
// a plain file of that user; a swap racing the reads never gets root's.
TEST(ConsoleDisplay, AuthFileIsReadAsItsOwner) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  zeltest::ScopedAccount user("zelcd");
  if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs useradd)";
  zeltest::TempDir dir("zel-console-read");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string secret = dir / "secret";
  std::ofstream(secret) << "root only";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string home = dir / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), user.uid(), user.gid()), 0);
  auto own = [&](const std::string& path) {
    EXPECT_EQ(lchown(path.c_str(), user.uid(), user.gid()), 0);
    return path;
  };
  const std::string cookie = home + "/.Xauthority";
  std::ofstream(cookie) << "cookie";
  own(cookie);
  const std::string link = home + "/link";
  ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
  own(link);
  const std::string fifo = home + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  own(fifo);
  const std::string big = home + "/big";
  std::ofstream(big) << std::string(64 * 1024 + 1, 'x');
  own(big);
  const std::string roots = home + "/roots";
  std::ofstream(roots) << "root only";
  struct Case {
    const char* name;
    std::string path;
    const char* bytes;  // null: refused
  };
  const Case cases[] = {
      {"the user's file", cookie, "cookie"},
      {"a link to root's file", link, nullptr},
      {"root's file in the user's folder", roots, nullptr},
      {"root's file the user cannot open", secret, nullptr},
      {"a FIFO (no wait for a writer)", fifo, nullptr},
      {"a file over 64 KiB", big, nullptr},
      {"a missing file", home + "/none", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "before";
    EXPECT_EQ(kxutil::readAuthFileAs(c.path, user.uid(), user.gid(), bytes), c.bytes != nullptr);
    EXPECT_EQ(bytes, c.bytes ? c.bytes : "");
  }
  // The process's own file-system identity is back.
  EXPECT_EQ(access(secret.c_str(), R_OK), 0);

  zeltest::RacingSwap racer(user, cookie, link);
  ASSERT_TRUE(racer.running());
  int read = 0;
  for (int i = 0; i < 2000; i++) {
    std::string bytes;
    if (!kxutil::readAuthFileAs(cookie, user.uid(), user.gid(), bytes)) continue;
    read++;
    ASSERT_EQ(bytes, "cookie");
  }
  EXPECT_GT(read, 0);
}

// The session's variables come from the processes the display manager
// started for that display.
TEST(ConsoleDisplay, SessionEnvironmentFromTheDisplayManagersProcesses) {
  io::FdSelectManager loop(true);  // the VT monitor polls on it
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> children;  // environments of the DM's children
    const char* pam;                                 // ~/.pam_environment, or none
    std::map<std::string, std::string> expect;
  };
  const Case cases[] = {
      {"a child of the session gives its variables",
       {{"DISPLAY=:0", "LANG=de_DE.UTF-8", "XDG_RUNTIME_DIR=/run/user/1000", "SECRET=x"}},
       nullptr,
       {{"DISPLAY", ":0"}, {"LANG", "de_DE.UTF-8"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}},
      {"another display's process gives nothing",
       {{"DISPLAY=:1", "LANG=fr_FR.UTF-8"}},
       nullptr,
       {{"DISPLAY", ":0"}}},
      {"LC_MESSAGES stands in for LANG",
       {{"DISPLAY=:0.0", "LC_MESSAGES=nl_NL.UTF-8"}},
       nullptr,
       {{"DISPLAY", ":0"}, {"LANG", "nl_NL.UTF-8"}}},
      {"the server's own pam environment gives a missing LANG",
       {{"DISPLAY=:0", "XDG_CONFIG_DIRS=/etc/xdg"}},
       "# comment\nLANGUAGE=x\nLANG=\"\"\nLC_ALL=\"en_GB.UTF-8\"\nLANG=pt\n",
       {{"DISPLAY", ":0"}, {"LANG", "en_GB.UTF-8"}, {"XDG_CONFIG_DIRS", "/etc/xdg"}}},
      {"a session LANG wins over the pam environment",
       {{"DISPLAY=:0", "LANG=sv_SE.UTF-8"}},
       "LANG=pt\n",
       {{"DISPLAY", ":0"}, {"LANG", "sv_SE.UTF-8"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir("zel-console");
    FakeConsole fake(dir.path());
    const long dm = 7000;
    ASSERT_TRUE(fake.addTty(0, geteuid()));
    pid_t server = fake.addXServer(0, geteuid(), getegid(), {"Xorg", ":0"}, dm);
    ASSERT_GT(server, 0);
    fake.writeRecord(dm, 1, 0, 0, {"lightdm"}, {"DISPLAY=:0", "LANG=dm-own"});
    // A process outside the session, for the same display.
    fake.writeRecord(9000, 1, 0, 0, {"other"}, {"DISPLAY=:0", "LANG=outside"});
    long pid = 8000;
    for (const auto& env : c.children) {
      // The session leader, then its child: grandchildren of the DM count too.
      fake.writeRecord(pid, dm, 0, 0, {"session"}, {});
      fake.writeRecord(pid + 1, pid, 0, 0, {"app"}, env);
      pid += 2;
    }
    if (c.pam) std::ofstream(dir / ".pam_environment") << c.pam;
    zeltest::ScopedEnv home("HOME", dir.path().c_str());
    Recorder rec;
    kxutil::ConsoleDisplay console(5000, &rec, fake.paths(), fake.vtSource());
    ASSERT_TRUE(console.search());
    std::map<std::string, std::string> env;
    console.sessionEnv(env, true);
    EXPECT_EQ(env, c.expect);
    std::map<std::string, std::string> agentEnv;
    console.sessionEnv(agentEnv, false);
    EXPECT_EQ(agentEnv, (std::map<std::string, std::string>{{"DISPLAY", ":0"}}));
  }
}

TEST(ConsoleDisplay, DisplayNumbers) {
  const std::pair<const char*, int> cases[] = {
      {":0", 0},  {":12.1", 12}, {"host:3", 3}, {"host:3.0", 3}, {"", -1},    {":", -1},
      {":x", -1}, {":1x", -1},   {":1.", -1},   {"0", -1},       {":-1", -1}, {":99999999999", -1},
  };
  for (auto [name, number] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kxutil::parseDisplayNumber(name), number);
  }
}

class ConsoleDisplayTimed : public zeltest::FakeClock {
 protected:
  void run() {
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
  }
  io::FdSelectManager loop{true};
};

// Started, it reports at once; then only changes of the X server, and a
// VT change searches without waiting for the poll.
TEST_F(ConsoleDisplayTimed, ReportsChangesOfTheXServer) {
  zeltest::TempDir dir("zel-console");
  FakeConsole fake(dir.path());
  fake.vt = 0;
  plattest::LogCapture log({"ConsoleDisplay"});
  Recorder rec;
  kxutil::ConsoleDisplay console(5000, &rec, fake.paths(), fake.vtSource());
  advanceMs(2000);
  console.start(true);
  run();
  EXPECT_EQ(rec.reports, std::vector<bool>{false});
  advanceMs(1000);
  run();
  EXPECT_EQ(rec.reports.size(), 1u);

  // The VT monitor's poll finds VT 2 active before the search's poll is due,
  // and the search runs at once.
  fake.vt = 2;
  pid_t pid = fake.addXServer(0, 0, 0, {"Xorg", ":0", "vt2"});
  if (pid < 0) ZEL_SKIP_MISSING() << "root, for an X server of root";
  advanceMs(2000);
  run();
  EXPECT_TRUE(log.has("ConsoleDisplay: Active VT changed to vt2"));
  EXPECT_EQ(rec.reports, (std::vector<bool>{false, true}));
  EXPECT_EQ(console.xServerPid(), pid);

  // The same X server again: nothing to report.
  advanceMs(5000);
  run();
  EXPECT_EQ(rec.reports.size(), 2u);

  fake.removeXServer(0);
  advanceMs(5000);
  run();
  EXPECT_EQ(rec.reports, (std::vector<bool>{false, true, false}));

  // The not-found line once, however often the search runs.
  log.clear();
  for (int i = 0; i < 3; i++) {
    advanceMs(5000);
    run();
  }
  EXPECT_EQ(rec.reports.size(), 3u);
  EXPECT_TRUE(log.lines.empty()) << log.all();

  console.start(false);
  fake.addXServer(1, 0, 0, {"Xorg", ":1", "vt2"});
  advanceMs(10000);
  run();
  EXPECT_EQ(rec.reports.size(), 3u);
}

TEST_F(ConsoleDisplayTimed, StatusLineOncePerChange) {
  zeltest::TempDir dir("zel-console");
  FakeConsole fake(dir.path());
  fake.vt = 4;
  plattest::LogCapture log({"ConsoleDisplay"});
  Recorder rec;
  kxutil::ConsoleDisplay console(5000, &rec, fake.paths(), fake.vtSource());
  for (int i = 0; i < 3; i++)
    console.search();
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"ConsoleDisplay: Cannot find a running X server on vt4"});
  // No X socket folder at all: nothing found, nothing said.
  log.clear();
  kxutil::ConsoleDisplay::Paths paths = fake.paths();
  paths.x11Dir = dir / "missing";
  kxutil::ConsoleDisplay none(5000, &rec, paths, fake.vtSource());
  EXPECT_FALSE(none.search());
  EXPECT_TRUE(log.lines.empty()) << log.all();
}

}  // namespace
