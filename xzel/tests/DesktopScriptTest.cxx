// scripts/desktop.sh, which scripts/run.sh starts the desktop with, run as
// it is with the built Xzel-core and a private home: the files it makes per
// display, the X display's cookie, where the xterm and the pointer start,
// the logins of the classic type and of generation 5, and a port taken on
// one loopback address.

#include "MachineConfig.h"
#include "XzelServer.h"
#include <X11/Xatom.h>
// After the X headers, whose macros (None) the server's headers do not use.
#include "LoopbackPort.h"
#include "RfbTestClientV5.h"
#include "SecTypeViewer.h"
#include "XzelViewer.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"

#include <pwd.h>

#include <memory>
#include <sstream>

namespace {

using namespace xzeltest;

std::string field(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  return text.substr(at, text.find_first_of(" )\n", at) - at);
}

// One run of the script on display n, in a process group of its own; its
// output kept in files of the home folder.
class Desktop {
 public:
  Desktop(const std::string& home, int n, const std::vector<std::string>& args = {})
      : display(n),
        out_(home + "/out-" + std::to_string(n)),
        err_(home + "/err-" + std::to_string(n)) {
    pid_ = fork();
    if (pid_ == 0) {
      if (!zeltest::hideMachineConfig()) _exit(126);
      setpgid(0, 0);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(out, 1);
      dup2(err, 2);
      setenv("HOME", home.c_str(), 1);
      setenv("ZEL_PROFILE_DIR", (home + "/.zel").c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      unsetenv("XAUTHORITY");
      std::vector<std::string> all = {"bash",      ZEL_SOURCE_DIR "/scripts/desktop.sh",
                                      XZEL_CORE,   ":" + std::to_string(n),
                                      "-geometry", "1024x768"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("bash", argv.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    // Serving once the script says how to stop it; else it ended.
    for (int i = 0; i < 1200; i++) {
      if (out().find("Stop:") != std::string::npos) break;
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50000);
    }
    const std::string text = out();
    password = field(text, "Password: ");
    passwordFile = field(text, "(also in ");
    xauthority = field(text, "X authority of the display: ");
  }
  ~Desktop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!waitFor(30)) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
      }
    }
  }

  bool serving() const { return pid_ > 0 && !password.empty(); }
  // Ctrl-C, to the script alone.
  void interrupt() {
    if (pid_ > 0) kill(pid_, SIGINT);
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }
  // The script's exit status once it ended within the time, else -1.
  int exitStatus(int seconds) {
    if (pid_ > 0 && !waitFor(seconds)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  const int display;
  std::string password, passwordFile, xauthority;

 private:
  bool waitFor(int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(50000);
    }
    return false;
  }

  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// A private home folder, removed at the end.
struct Home {
  Home() {
    char dir[] = "/tmp/xzeldesktopXXXXXX";
    if (mkdtemp(dir)) path = dir;
  }
  ~Home() {
    std::string cmd = "rm -rf " + path;
    if (!path.empty() && system(cmd.c_str()) != 0) {
    }
  }
  std::string path;
};

#define NEED_DESKTOP_TOOLS()                                                      \
  for (const char* tool : {"xterm", "twm", "xauth", "xwininfo", "openssl", "ss"}) \
    if (!haveTool(tool)) ZEL_SKIP_MISSING() << tool << " is not installed (install-deps)"

// The script on a free display; several tries, since tests in parallel
// take free displays too.
std::unique_ptr<Desktop> startDesktop(const std::string& home,
                                      const std::vector<std::string>& args = {}) {
  std::unique_ptr<Desktop> d;
  int n = firstDisplayToTry();
  for (int tries = 0; tries < 20; tries++, n = 30 + (n - 29) % 70) {
    if (!displayFree(n)) continue;
    d = std::make_unique<Desktop>(home, n, args);
    if (d->serving()) break;
  }
  return d;
}

// The classic type on port: the failure text, empty once in.
std::string classicLogin(int port, const std::string& password) {
  ViewerBase v(port, std::chrono::seconds(20));
  try {
    v.c.readServerVersion();
    v.c.sendVersion(3, 8);
    // A refusal without a text must not read as a login.
    auto reason = [&] {
      const std::string text = v.c.read(v.c.u32());
      return text.empty() ? std::string("refused without a reason") : text;
    };
    unsigned n = v.c.u8();
    if (n == 0) return reason();
    if (v.c.read(n).find('\2') == std::string::npos) return "type 2 not offered";
    v.c.write(std::string(1, '\2'));
    v.c.write(rfbtest::classicResponse(v.c.read(16), password));
    if (v.c.u32() != 0) return reason();
  } catch (rfbtest::ClientError& e) {
    return e.what();
  }
  return "";
}

TEST(DesktopScript, EachDisplayKeepsItsOwnPassword) {
  NEED_DESKTOP_TOOLS();
  Home home;
  std::unique_ptr<Desktop> first = startDesktop(home.path);
  ASSERT_TRUE(first && first->serving()) << (first ? first->err() : "no free display");
  std::unique_ptr<Desktop> second = startDesktop(home.path);
  ASSERT_TRUE(second && second->serving()) << (second ? second->err() : "no free display");
  for (Desktop* d : {first.get(), second.get()}) {
    SCOPED_TRACE(d->display);
    EXPECT_EQ(d->passwordFile, home.path + "/.zel/run-password-" + std::to_string(d->display));
    // The file still holds what was printed, after the other start too.
    EXPECT_EQ(readFile(d->passwordFile), d->password + "\n");
    EXPECT_EQ(classicLogin(5900 + d->display, d->password), "");
  }
  EXPECT_NE(first->password, second->password);
}

// The way to connect that run.sh prints reaches the display's port: the
// host:N form below 100, the port itself from 100 up, where a viewer's
// host:N form means port 5900+N and misses it.
TEST(DesktopScript, ThePrintedWayToConnectReachesThePort) {
  NEED_DESKTOP_TOOLS();
  Home home;
  struct Case {
    const char* what;
    int firstDisplay;
    bool hostForm;
  };
  const Case cases[] = {{"below 100", 30, true}, {"from 100 up", 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Desktop> d;
    for (int tries = 0; tries < 20 && !(d && d->serving()); tries++) {
      const int n = c.firstDisplay + int((unsigned long)(getpid() + tries) * 37 % 70);
      if (!displayFree(n)) continue;
      d = std::make_unique<Desktop>(home.path, n);
    }
    ASSERT_TRUE(d && d->serving()) << (d ? d->err() : "no free display");
    const int n = d->display;
    const int port = n < 100 ? 5900 + n : 7000 + n + 100 * ((n - 100) / 100);
    const std::string shown = c.hostForm ? "to localhost:" + std::to_string(n) +
                                               " (or localhost::" + std::to_string(port) + ");"
                                         : "to localhost::" + std::to_string(port) +
                                               " (localhost:" + std::to_string(n) +
                                               " does not reach it);";
    EXPECT_NE(d->out().find(shown), std::string::npos) << d->out();
    EXPECT_EQ(classicLogin(port, d->password), "");
  }
}

// The cookie file is the user's alone, and an X client without it is
// refused.
TEST(DesktopScript, OnlyHoldersOfTheCookieReachTheDisplay) {
  NEED_DESKTOP_TOOLS();
  Home home;
  std::unique_ptr<Desktop> d = startDesktop(home.path);
  ASSERT_TRUE(d && d->serving()) << (d ? d->err() : "no free display");
  ASSERT_FALSE(d->xauthority.empty()) << d->out();
  struct stat st;
  ASSERT_EQ(stat(d->xauthority.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string name = ":" + std::to_string(d->display);
  struct Case {
    const char* what;
    std::string authority;
    bool admitted;
  };
  const Case cases[] = {{"no cookie", "/dev/null", false},
                        {"the display's cookie", d->xauthority, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("XAUTHORITY", c.authority.c_str(), 1);
    Display* x = XOpenDisplay(name.c_str());
    EXPECT_EQ(x != nullptr, c.admitted);
    if (x) XCloseDisplay(x);
  }
}

std::string windowClass(Display* x, Window w) {
  XClassHint hint = {};
  if (!XGetClassHint(x, w, &hint)) return "";
  std::string c = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return c;
}

// Whether w or a window below it is of the class.
bool holdsClass(Display* x, Window w, const std::string& cls) {
  if (windowClass(x, w) == cls) return true;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, w, &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; i++)
    found = holdsClass(x, children[i], cls);
  if (children) XFree(children);
  return found;
}

// twm gives the keys to the window under the pointer: the xterm starts
// there, so the first keys a viewer types reach it.
TEST(DesktopScript, TheXtermStartsUnderThePointer) {
  NEED_DESKTOP_TOOLS();
  Home home;
  std::unique_ptr<Desktop> d = startDesktop(home.path);
  ASSERT_TRUE(d && d->serving()) << (d ? d->err() : "no free display");
  setenv("XAUTHORITY", d->xauthority.c_str(), 1);
  Display* x = XOpenDisplay((":" + std::to_string(d->display)).c_str());
  ASSERT_NE(x, nullptr);
  const Window rootWindow = DefaultRootWindow(x);
  bool xtermMapped = false;
  std::string under;
  for (int i = 0; i < 400; i++) {
    xtermMapped = holdsClass(x, rootWindow, "XTerm");
    Window root, child = 0;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(x, rootWindow, &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (xtermMapped && child && holdsClass(x, child, "XTerm")) {
      under = "XTerm";
      break;
    }
    usleep(50000);
  }
  XCloseDisplay(x);
  ASSERT_TRUE(xtermMapped) << "no xterm appeared";
  EXPECT_EQ(under, "XTerm") << "the pointer is not over the xterm";
}

// As a session start does, the script names the desktop's user on the root
// window (the file-operations relay needs it); and Ctrl-C gives the prompt
// back only once the server has ended.
TEST(DesktopScript, NamesItsUserAndEndsWithTheServer) {
  NEED_DESKTOP_TOOLS();
  Home home;
  std::unique_ptr<Desktop> d = startDesktop(home.path);
  ASSERT_TRUE(d && d->serving()) << (d ? d->err() : "no free display");
  setenv("XAUTHORITY", d->xauthority.c_str(), 1);
  Display* x = XOpenDisplay((":" + std::to_string(d->display)).c_str());
  ASSERT_NE(x, nullptr);
  const Atom uidAtom = XInternAtom(x, "ZEL_DESKTOP_UID", False);
  long uid = -1;
  for (int i = 0; i < 400 && uid < 0; i++) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, DefaultRootWindow(x), uidAtom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
      uid = long(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL);
    if (data) XFree(data);
    if (uid < 0) usleep(50000);
  }
  XCloseDisplay(x);
  EXPECT_EQ(uid, long(getuid()));

  const std::string stop = field(d->out(), "or kill ");
  const pid_t server = pid_t(std::atoi(stop.c_str()));
  ASSERT_GT(server, 0) << d->out();
  ASSERT_EQ(kill(server, 0), 0);
  d->interrupt();
  EXPECT_EQ(d->exitStatus(30), 130);
  EXPECT_EQ(kill(server, 0), -1) << "the server outlived the script";
}

// An indented block of a README section (the first, or the one at index),
// the build step left out.
std::string readmeBlock(const std::string& heading, int index = 0) {
  const std::string readme = readFile(ZEL_SOURCE_DIR "/README.md");
  const size_t section = readme.find(heading);
  if (section == std::string::npos) return "";
  std::istringstream lines(readme.substr(section + heading.size()));
  std::string line, script;
  bool inBlock = false;
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) break;
    const bool code = line.rfind("    ", 0) == 0;
    if (!code && inBlock && !line.empty()) {
      if (index-- == 0) break;
      inBlock = false;
      script.clear();
    }
    if (!code) continue;
    inBlock = true;
    if (line.find("scripts/build.sh") == std::string::npos) script += line.substr(4) + "\n";
  }
  return index < 0 || (inBlock && index == 0) ? script : "";
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The README's example of the virtual display, run by bash as pasted (the
// program's path and the display number replaced by the test's) in a
// private home: a classic-password viewer gets in with the README's
// password, and an X client without the cookie is turned away.
TEST(ReadmeExamples, TheVirtualDisplayServesAClassicViewer) {
  NEED_DESKTOP_TOOLS();
  std::string script = readmeBlock("## The virtual X display");
  ASSERT_NE(script.find("Xzel-core :5 "), std::string::npos) << script;
  const size_t quoted = script.find("printf '%s' '");
  ASSERT_NE(quoted, std::string::npos) << script;
  const size_t from = quoted + strlen("printf '%s' '");
  const std::string password = script.substr(from, script.find('\'', from) - from);
  int n = firstDisplayToTry();
  for (int tries = 0; tries < 20 && !displayFree(n); tries++)
    n = 30 + (n - 29) % 70;
  ASSERT_TRUE(displayFree(n));
  replaceAll(script, "build/release/xzel/Xzel-core", XZEL_CORE);
  replaceAll(script, " :5 ", " :" + std::to_string(n) + " ");
  Home home;
  const std::string output = home.path + "/output";
  const pid_t shell = fork();
  if (shell == 0) {
    if (!zeltest::hideMachineConfig()) _exit(126);
    setsid();
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setenv("HOME", home.path.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("XAUTHORITY");
    execl("/bin/bash", "bash", "-e", "-c", script.c_str(), (char*)nullptr);
    _exit(127);
  }
  std::string result = "not started";
  for (int i = 0; i < 400 && result != ""; i++) {
    if (waitpid(shell, nullptr, WNOHANG) == shell) break;
    // The X socket comes before the server core listens.
    if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 &&
        zeltest::acceptsOnLoopback(5900 + n))
      result = classicLogin(5900 + n, password);
    if (result != "") usleep(50000);
  }
  EXPECT_EQ(result, "") << readFile(output);
  // The steps before the server warn of nothing on a fresh profile.
  EXPECT_EQ(readFile(output).find("does not exist"), std::string::npos) << readFile(output);
  unsetenv("XAUTHORITY");
  Display* x = XOpenDisplay((":" + std::to_string(n)).c_str());
  EXPECT_EQ(x, nullptr) << "the display admits clients without its cookie";
  if (x) XCloseDisplay(x);
  kill(-shell, SIGTERM);
  int status = 0;
  waitpid(shell, &status, 0);
}

// The README's example of several screens with the display number written
// to a descriptor, run by bash as pasted after the files it names were made
// as the README makes them: both screens serve a classic-password viewer
// on their ports, the display's and 1000 above it.
TEST(ReadmeExamples, SeveralScreensServeAClassicViewer) {
  NEED_DESKTOP_TOOLS();
  const std::string first = readmeBlock("## The virtual X display");
  std::string script = readmeBlock("## The virtual X display", 1);
  ASSERT_NE(script.find("-displayfd 1 "), std::string::npos) << script;
  const size_t start = first.find("build/release/xzel/Xzel-core :5 ");
  ASSERT_NE(start, std::string::npos) << first;
  script = first.substr(0, start) + script;
  const size_t quoted = script.find("printf '%s' '");
  ASSERT_NE(quoted, std::string::npos) << script;
  const size_t from = quoted + strlen("printf '%s' '");
  const std::string password = script.substr(from, script.find('\'', from) - from);
  replaceAll(script, "build/release/xzel/Xzel-core", XZEL_CORE);
  Home home;
  const std::string output = home.path + "/output", errors = home.path + "/errors";
  const pid_t shell = fork();
  if (shell == 0) {
    if (!zeltest::hideMachineConfig()) _exit(126);
    setsid();
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setenv("HOME", home.path.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("XAUTHORITY");
    execl("/bin/bash", "bash", "-e", "-c", script.c_str(), (char*)nullptr);
    _exit(127);
  }
  // The display number, once the X server took one.
  int n = -1;
  for (int i = 0; i < 600 && n < 0; i++) {
    const std::string text = readFile(output);
    if (text.find('\n') != std::string::npos)
      n = std::atoi(text.c_str());
    else if (waitpid(shell, nullptr, WNOHANG) == shell)
      break;
    else
      usleep(50000);
  }
  ASSERT_GE(n, 0) << readFile(errors);
  for (const int port : {5900 + n, 6900 + n}) {
    SCOPED_TRACE(port);
    std::string result = "not tried";
    for (int i = 0; i < 400 && result != ""; i++) {
      if (zeltest::acceptsOnLoopback(port)) result = classicLogin(port, password);
      if (result != "") usleep(50000);
    }
    EXPECT_EQ(result, "") << readFile(errors);
  }
  kill(-shell, SIGTERM);
  int status = 0;
  waitpid(shell, &status, 0);
}

struct KeyReady : crypto::RsaPrivateKeyReady {
  void keyReady(crypto::RsaPrivateKey& k) override { key = k; }
  crypto::RsaPrivateKey key;
};

// The user-name and password method of generation 5 checks the printed
// password, not the host's accounts (the server's default): no user name
// with that password logs in; the account the server runs as does not.
TEST(DesktopScript, GenerationFiveTakesThePrintedPassword) {
  NEED_DESKTOP_TOOLS();
  Home home;
  std::unique_ptr<Desktop> d = startDesktop(home.path);
  ASSERT_TRUE(d && d->serving()) << (d ? d->err() : "no free display");
  KeyReady viewerKey;
  viewerKey.key.generate(&viewerKey, false);
  const passwd* self = getpwuid(geteuid());
  ASSERT_NE(self, nullptr);
  struct Case {
    const char* what;
    std::string user, password;
    bool admitted;
  };
  const Case cases[] = {
      {"the printed password", "", d->password, true},
      {"a wrong password", "", "wrong-pw", false},
      {"the server's account", self->pw_name, d->password, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = ViewerBase::connectTo(5900 + d->display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    rfbtest::RfbTestClientV5 v(fd, [&] {
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 10);
      return std::chrono::steady_clock::now() < deadline;
    });
    v.realSuites = true;
    v.viewerKey = &viewerKey.key;
    rfbtest::RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    std::string failure;
    try {
      v.authenticate(offer, rfbtest::RfbTestClientV5::kUserPasswd, c.user, c.password);
    } catch (rfbtest::ClientError& e) {
      failure = e.what();
    }
    close(fd);
    EXPECT_EQ(failure.empty(), c.admitted) << failure << "\n" << d->err();
  }
}

// With the display's port taken on one loopback address the server listens
// on neither: the script says so and fails instead of announcing a desktop
// that viewers cannot reach.
TEST(DesktopScript, APortTakenOnOneLoopbackAddressFailsTheStart) {
  NEED_DESKTOP_TOOLS();
  struct Case {
    const char* what;
    int family;
  };
  const Case cases[] = {{"127.0.0.1 taken", AF_INET}, {"::1 taken", AF_INET6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    int n = firstDisplayToTry();
    // Other tests pick displays the same way: one that took this display
    // between the check and the start sends this case to the next one.
    for (int attempt = 0; attempt < 5; attempt++, n = 30 + (n - 29) % 70) {
      for (int tries = 0; tries < 20 && !displayFree(n); tries++)
        n = 30 + (n - 29) % 70;
      ASSERT_TRUE(displayFree(n));
      const int fd = socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_storage ss = {};
      socklen_t len;
      if (c.family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons((uint16_t)(5900 + n));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(*a);
      } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons((uint16_t)(5900 + n));
        a->sin6_addr = in6addr_loopback;
        len = sizeof(*a);
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
      }
      if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        const int e = errno;
        close(fd);
        if (c.family == AF_INET6 && e == EADDRNOTAVAIL) break;  // no IPv6 loopback here
        FAIL() << "bind: " << strerror(e);
      }
      ASSERT_EQ(listen(fd, 4), 0);
      Desktop d(home.path, n);
      if (d.err().find("Server is already active") != std::string::npos) {
        close(fd);
        continue;
      }
      EXPECT_FALSE(d.serving()) << d.out();
      EXPECT_EQ(d.out().find("is serving"), std::string::npos) << d.out();
      // The server ends itself, saying why; run.sh stops one that lingers.
      const std::string port = std::to_string(5900 + n);
      EXPECT_TRUE(
          d.err().find("Exiting server - not listening for viewers on TCP port " + port) !=
              std::string::npos ||
          d.err().find("does not listen on port " + port) != std::string::npos)
          << d.err();
      EXPECT_EQ(d.exitStatus(30), 1);
      close(fd);
      break;
    }
  }
}

}  // namespace
