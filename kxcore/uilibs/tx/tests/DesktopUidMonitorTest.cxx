// Who owns the desktop, on Debian's Xvfb with real client processes run as
// other users: this program started again in its client role (below), and
// xprop writing root properties. Needs root, to run clients as others.

// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "RunnableAs.h"
#include "Skip.h"
#include "XvfbDisplay.h"
#include "io/FdSelectManager.h"
#include "tx/DesktopUidMonitor.h"
#include "tx/TXDisplayManager.h"

namespace {

// The client role: with ZEL_UIDMON_CLIENT set this program is an X client
// that makes windows, says "ready" and lives until its input closes. The
// setting: the number of windows, their _NET_WM_WINDOW_TYPE ("none" for
// none, else the type's last word) and their _NET_WM_PID ("self", "none"
// or a number), and optionally "handoff": the connection then passes to a
// child that lives on, and the connecting process ends once ready.
int runClientRole() {
  const char* spec = getenv("ZEL_UIDMON_CLIENT");
  if (!spec) return 0;
  int windows = 0;
  char type[32] = "none", pid[32] = "none", mode[32] = "";
  if (sscanf(spec, "%d %31s %31s %31s", &windows, type, pid, mode) < 1) _exit(2);
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(3);
  for (int i = 0; i < windows; i++) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    if (strcmp(type, "none") != 0) {
      Atom t = XInternAtom(d, ("_NET_WM_WINDOW_TYPE_" + std::string(type)).c_str(), False);
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                      PropModeReplace, (unsigned char*)&t, 1);
    }
    if (strcmp(pid, "none") != 0) {
      long value = strcmp(pid, "self") == 0 ? (long)getpid() : atol(pid);
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      (unsigned char*)&value, 1);
    }
    XMapWindow(d, w);
  }
  XSync(d, False);
  if (strcmp(mode, "handoff") == 0) {
    const pid_t holder = fork();
    if (holder < 0) _exit(6);
    if (holder > 0) {
      if (write(1, "ready\n", 6) != 6) _exit(4);
      _exit(0);
    }
    close(1);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    _exit(0);
  }
  if (write(1, "ready\n", 6) != 6) _exit(4);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  XCloseDisplay(d);
  _exit(0);
}
const int kClientRole = runClientRole();

constexpr uid_t kNobody = 65534, kOther = 65532;

std::string selfPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// One client process, as uid, on display; ends when this goes.
class Client {
 public:
  Client(const std::string& program, const std::string& display, uid_t uid, const std::string& spec,
         const std::string& xauthority = "") {
    int in[2], out[2];
    // Close-on-exec: another client must not hold this one's input open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(5);
      std::vector<std::string> env = {"DISPLAY=" + display, "ZEL_UIDMON_CLIENT=" + spec,
                                      "ASAN_OPTIONS=detect_leaks=0"};
      if (!xauthority.empty()) env.push_back("XAUTHORITY=" + xauthority);
      std::vector<char*> envp;
      for (std::string& e : env)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string said;
    pollfd p = {out[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[16];
      const ssize_t n = read(out[0], buf, sizeof(buf));
      if (n <= 0) break;
      said.append(buf, size_t(n));
    }
    close(out[0]);
    ready_ = said == "ready\n";
  }
  ~Client() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        usleep(10000);
      }
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Waits for the connecting process to end (a handoff client's does once
  // ready), so that its pid is free.
  bool reap() {
    if (pid_ <= 0) return false;
    const bool ended = waitpid(pid_, nullptr, 0) == pid_;
    pid_ = -1;
    return ended;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool ready_ = false;
};

bool haveTool(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// xprop run as uid on the root window of display: a real client writing
// a property; its exit status.
int xpropAs(uid_t uid, const std::string& display, const std::string& args) {
  const std::string cmd = "setpriv --reuid=" + std::to_string(uid) +
                          " --regid=" + std::to_string(uid) + " --clear-groups xprop -display " +
                          display + " -root " + args + " >/dev/null 2>&1";
  return system(cmd.c_str());
}

struct Recorder : tx::DesktopUidMonitor::Callback {
  std::vector<int> uids;
  void desktopUidChanged(int uid) override { uids.push_back(uid); }
};

// A fresh display per case: clients of one case must not count in the next.
struct Desktop {
  zeltest::XvfbDisplay x{{.width = 64, .height = 64, .depth = 24, .args = {}}};
  io::FdSelectManager fdm{true};
  std::unique_ptr<tx::TXDisplayManager> dm;
  Recorder recorder;
  std::unique_ptr<tx::DesktopUidMonitor> monitor;

  bool open() {
    if (!x.ok()) return false;
    dm = std::make_unique<tx::TXDisplayManager>(fdm, x.display().c_str());
    monitor = std::make_unique<tx::DesktopUidMonitor>(*dm, &recorder);
    return true;
  }
  // A few turns of the loop: events read and dispatched, due timers run.
  void turn() {
    for (int i = 0; i < 5; i++) {
      XSync(dm->display(), False);
      dm->processPendingEvents();
      fdm.processEvents(10);
    }
  }
};

#define NEED_ROOT_AND_TOOLS()                                                      \
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to run clients as others"; \
  if (!haveTool("setpriv") || !haveTool("xprop")) ZEL_SKIP_MISSING() << "needs setpriv and xprop"

struct ClientOf {
  uid_t uid;
  const char* spec;
  const char* xauthority;
};

struct FindCase {
  const char* name;
  std::vector<ClientOf> clients;
  uid_t propertyWriter;  // the client that writes ZEL_DESKTOP_UID
  const char* property;  // its value, or null for none
  int uid;
  std::optional<std::string> xauthority;
  int authOwner = -1;  // the X server's owner as the service reports it
};

TEST(DesktopUidMonitor, TheDesktopUserOwnsAConnectedClient) {
  NEED_ROOT_AND_TOOLS();
  (void)kClientRole;
  zeltest::RunnableBy program(kNobody, selfPath().c_str());
  if (program.path().empty()) ZEL_SKIP_MISSING() << "nobody cannot run " << selfPath();
  const std::string nobodyAuth = "/tmp/zel-uidmon-a", otherAuth = "/tmp/zel-uidmon-b";
  const FindCase cases[] = {
      {"nothing on the display", {}, 0, nullptr, -1, std::nullopt},
      {"a user's window",
       {{kNobody, "1 none self", nullptr}},
       0,
       nullptr,
       int(kNobody),
       std::nullopt},
      {"a user's normal window and a dock",
       {{kNobody, "1 NORMAL self", nullptr}, {kNobody, "1 DOCK self", nullptr}},
       0,
       nullptr,
       int(kNobody),
       std::nullopt},
      {"a dialog does not count",
       {{kNobody, "1 DIALOG self", nullptr}},
       0,
       nullptr,
       -1,
       std::nullopt},
      {"a window without a pid does not count",
       {{kNobody, "1 none none", nullptr}},
       0,
       nullptr,
       -1,
       std::nullopt},
      {"a window naming init's pid counts for its creator",
       {{kNobody, "1 none 1", nullptr}},
       0,
       nullptr,
       int(kNobody),
       std::nullopt},
      {"root's windows never make root the desktop user",
       {{0, "3 none self", nullptr}, {kNobody, "1 none 1", nullptr}},
       0,
       nullptr,
       int(kNobody),
       std::nullopt},
      {"root alone gives nobody", {{0, "2 none self", nullptr}}, 0, nullptr, -1, std::nullopt},
      {"the user with more processes wins",
       {{kOther, "1 none self", nullptr},
        {kNobody, "1 none self", nullptr},
        {kNobody, "1 none self", nullptr}},
       0,
       nullptr,
       int(kNobody),
       std::nullopt},
      {"windows of one process count once",
       {{kOther, "1 none self", nullptr},
        {kOther, "1 none self", nullptr},
        {kNobody, "5 none self", nullptr}},
       0,
       nullptr,
       int(kOther),
       std::nullopt},
      {"the property naming another user than the windows' is ignored",
       {{kNobody, "0", nullptr}, {kOther, "1 none self", otherAuth.c_str()}},
       kNobody,
       "65534",
       int(kOther),
       otherAuth},
      {"the property naming the windows' user is believed",
       {{kNobody, "1 none self", nobodyAuth.c_str()}},
       kNobody,
       "65534",
       int(kNobody),
       nobodyAuth},
      {"the property naming a user the session does not show is ignored",
       {{kNobody, "0", nullptr}},
       kNobody,
       "65534",
       -1,
       std::nullopt},
      {"the property naming the X server's owner is believed",
       {{kNobody, "0", nullptr}},
       kNobody,
       "65534",
       int(kNobody),
       std::nullopt,
       int(kNobody)},
      {"the property naming another user than the X server's owner is ignored",
       {{kNobody, "1 none self", nullptr}},
       kNobody,
       "65534",
       -1,
       std::nullopt,
       int(kOther)},
      {"the X server's owner decides against more windows of another user",
       {{kOther, "1 none self", otherAuth.c_str()},
        {kOther, "1 none self", otherAuth.c_str()},
        {kOther, "1 none self", otherAuth.c_str()},
        {kNobody, "1 none self", nobodyAuth.c_str()}},
       0,
       nullptr,
       int(kNobody),
       nobodyAuth,
       int(kNobody)},
      {"another user's windows alone do not make a desktop user beside the X server's owner",
       {{kOther, "1 none self", nullptr},
        {kOther, "1 none self", nullptr},
        {kOther, "1 none self", nullptr}},
       0,
       nullptr,
       -1,
       std::nullopt,
       int(kNobody)},
      {"the property naming root is ignored",
       {{kNobody, "1 none self", nullptr}},
       kNobody,
       "0",
       int(kNobody),
       std::nullopt},
      {"the property naming a user not at the display is ignored",
       {{kOther, "1 none self", nullptr}},
       kNobody,
       "4242",
       int(kOther),
       std::nullopt},
      {"the owners' XAUTHORITY",
       {{kNobody, "1 none self", nullptr}, {kNobody, "1 none self", nobodyAuth.c_str()}},
       0,
       nullptr,
       int(kNobody),
       nobodyAuth},
      {"owners disagreeing on XAUTHORITY give none",
       {{kNobody, "1 none self", nobodyAuth.c_str()}, {kNobody, "1 none self", otherAuth.c_str()}},
       0,
       nullptr,
       int(kNobody),
       std::nullopt},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desk;
    if (!desk.open()) ZEL_SKIP_MISSING() << desk.x.why();
    plattest::LogCapture log({"DesktopUidMonitor"});
    std::vector<std::unique_ptr<Client>> clients;
    for (const ClientOf& o : c.clients) {
      clients.push_back(std::make_unique<Client>(o.uid == 0 ? selfPath() : program.path(),
                                                 desk.x.display(), o.uid, o.spec,
                                                 o.xauthority ? o.xauthority : ""));
      ASSERT_TRUE(clients.back()->ready()) << o.spec;
    }
    if (c.property) {
      ASSERT_EQ(xpropAs(c.propertyWriter, desk.x.display(),
                        std::string("-f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID ") + c.property),
                0);
    }
    desk.monitor->setAuthOwner(c.authOwner);
    EXPECT_EQ(desk.monitor->findUid(), c.uid);
    EXPECT_EQ(desk.monitor->xauthority(), c.xauthority);
    bool ignored = false;
    for (const std::string& line : log.lines)
      ignored = ignored || line.rfind("DesktopUidMonitor: Ignoring ZEL_DESKTOP_UID ", 0) == 0;
    EXPECT_EQ(ignored, std::string(c.name).find("is ignored") != std::string::npos);
    bool mismatch = false;
    for (const std::string& line : log.lines)
      mismatch = mismatch || line.rfind("DesktopUidMonitor: xauthFile mismatch: ", 0) == 0;
    EXPECT_EQ(mismatch, std::string(c.name).find("disagreeing") != std::string::npos);
  }
}

// A child of this process with the pid given, running as uid and waiting
// (the pid of a process that has ended, taken over by another account);
// -1 when the kernel does not let root choose the pid.
pid_t startWithPid(pid_t pid, uid_t uid) {
  struct {
    uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
        set_tid_size, cgroup;
  } args = {};
  args.exit_signal = SIGCHLD;
  pid_t wanted = pid;
  args.set_tid = uint64_t(uintptr_t(&wanted));
  args.set_tid_size = 1;
  const long got = syscall(SYS_clone3, &args, sizeof(args));
  if (got == 0) {
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, uid) != 0 ||
        syscall(SYS_setuid, uid) != 0)
      _exit(5);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  return got > 0 ? pid_t(got) : -1;
}

// X connections whose connecting processes have ended, their pids taken by
// another account's processes: those processes started after the
// connections, and count for nobody.
TEST(DesktopUidMonitor, AReusedClientPidCountsForNobody) {
  NEED_ROOT_AND_TOOLS();
  zeltest::RunnableBy program(kNobody, selfPath().c_str());
  if (program.path().empty()) ZEL_SKIP_MISSING() << "nobody cannot run " << selfPath();
  Desktop desk;
  if (!desk.open()) ZEL_SKIP_MISSING() << desk.x.why();
  const std::string display = desk.x.display();
  Client user(program.path(), display, kNobody, "1 none self");
  ASSERT_TRUE(user.ready());
  std::vector<std::unique_ptr<Client>> gone;
  for (int i = 0; i < 2; i++) {
    gone.push_back(std::make_unique<Client>(program.path(), display, kNobody, "1 none self handoff"));
    ASSERT_TRUE(gone.back()->ready());
  }
  // The monitor sees the connections while their processes live. Start
  // times are kept in clock ticks: the takeover comes ticks later.
  EXPECT_EQ(desk.monitor->findUid(), int(kNobody));
  usleep(50000);
  std::vector<pid_t> takers;
  for (auto& c : gone) {
    const pid_t pid = c->pid();
    ASSERT_TRUE(c->reap());
    const pid_t taker = startWithPid(pid, kOther);
    if (taker < 0) ZEL_SKIP_MISSING() << "cannot start a process with a chosen pid";
    ASSERT_EQ(taker, pid);
    takers.push_back(taker);
  }
  plattest::LogCapture log({"DesktopUidMonitor"});
  // Two windows now have processes of the other account behind them, one
  // the user's: the user stays.
  EXPECT_EQ(desk.monitor->findUid(), int(kNobody));
  bool told = false;
  for (const std::string& line : log.lines)
    told = told || line.find("started after its X connection: not counted") != std::string::npos;
  EXPECT_TRUE(told);
  for (pid_t t : takers) {
    kill(t, SIGKILL);
    waitpid(t, nullptr, 0);
  }
}

// Reported at the first turn of the loop; then, after a sign of a session
// starting, checked once a second for five seconds, reported when it
// changes; other root properties start no checks once a user is known.
TEST(DesktopUidMonitor, ASessionStartingIsFollowedForFiveSeconds) {
  NEED_ROOT_AND_TOOLS();
  zeltest::RunnableBy program(kNobody, selfPath().c_str());
  if (program.path().empty()) ZEL_SKIP_MISSING() << "nobody cannot run " << selfPath();
  zeltest::ScopedFakeClock clock;
  Desktop desk;
  if (!desk.open()) ZEL_SKIP_MISSING() << desk.x.why();
  const std::string display = desk.x.display();
  desk.turn();
  ASSERT_EQ(desk.recorder.uids, std::vector<int>{-1});

  auto second = [&] {
    clock.advanceMs(1000);
    desk.turn();
  };
  // A window manager appears; its user's client comes two seconds later.
  ASSERT_EQ(xpropAs(kNobody, display, "-f _NET_SUPPORTED 32a -set _NET_SUPPORTED WM_NAME"), 0);
  desk.turn();
  second();
  second();
  EXPECT_EQ(desk.recorder.uids, std::vector<int>{-1});
  Client nobody(program.path(), display, kNobody, "1 none self");
  ASSERT_TRUE(nobody.ready());
  second();
  EXPECT_EQ(desk.recorder.uids, (std::vector<int>{-1, int(kNobody)}));

  // Reported: the checks stop, and an unrelated root property starts none.
  Client other1(program.path(), display, kOther, "1 none self");
  Client other2(program.path(), display, kOther, "1 none self");
  ASSERT_TRUE(other1.ready() && other2.ready());
  ASSERT_EQ(xpropAs(kNobody, display, "-f ZEL_UIDMON_TEST 8s -set ZEL_UIDMON_TEST x"), 0);
  desk.turn();
  for (int i = 0; i < 3; i++)
    second();
  EXPECT_EQ(desk.recorder.uids, (std::vector<int>{-1, int(kNobody)}));

  // The resource database set as a session starts: checked again.
  ASSERT_EQ(xpropAs(kOther, display, "-f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER a:b"), 0);
  desk.turn();
  second();
  EXPECT_EQ(desk.recorder.uids, (std::vector<int>{-1, int(kNobody), int(kOther)}));

  // Five checks without a change, then none.
  ASSERT_EQ(xpropAs(kOther, display, "-f _MOTIF_WM_INFO 32c -set _MOTIF_WM_INFO 1"), 0);
  desk.turn();
  for (int i = 0; i < 5; i++)
    second();
  Client nobody2(program.path(), display, kNobody, "1 none self");
  Client nobody3(program.path(), display, kNobody, "1 none self");
  ASSERT_TRUE(nobody2.ready() && nobody3.ready());
  for (int i = 0; i < 3; i++)
    second();
  EXPECT_EQ(desk.recorder.uids, (std::vector<int>{-1, int(kNobody), int(kOther)}));
  // A false ZEL_DESKTOP_UID starts a check, which finds the truth.
  ASSERT_EQ(xpropAs(kOther, display, "-f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID 0"), 0);
  desk.turn();
  second();
  EXPECT_EQ(desk.recorder.uids, (std::vector<int>{-1, int(kNobody), int(kOther), int(kNobody)}));
}

}  // namespace
