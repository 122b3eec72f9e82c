// The launcher end to end: Xzel installed set-uid root beside the real
// Xzel-core and a PAM program (the tests' stand-in with real PAM and
// one-time codes of pam_oath), started as the account nobody on a free
// display, and viewers logging in over loopback with the classic password
// and with RA2 as a system account, the password checked by PAM in the
// root coprocess, or the whole security phase run there.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MachineConfig.h"
#include "HotpCode.h"
#include "LaunchRun.h"
#include "LoopbackPort.h"
#include "RfbTestClient.h"
#include "SecTypeViewer.h"
#include "Skip.h"
#include "SocketRetry.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "svr/ZelAuthUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using launchtest::InstallDir;
using launchtest::kNogroup;
using launchtest::RunResult;
using launchtest::RunSpec;

const char kPassword[] = "t3st-Pw9";
const char kModuleDir[] = "/lib/x86_64-linux-gnu/security";
// The key of the HOTP examples of RFC 4226.
const char kOathKey[] = "3132333435363738393031323334353637383930";

std::string whatIsMissing() {
  if (geteuid() != 0) return "root, to install a set-uid copy";
  for (const char* m : {"pam_oath.so", "pam_permit.so"})
    if (access((std::string(kModuleDir) + "/" + m).c_str(), R_OK) != 0)
      return std::string("PAM module ") + m + " (libpam-oath, libpam-modules)";
  if (system("oathtool --version >/dev/null 2>&1") != 0) return "oathtool";
  return {};
}

// The code of pam_oath's counter, from oathtool.
std::string oathCode(int counter) { return zeltest::hotpCode(kOathKey, counter); }

bool linkOrCopy(const std::string& from, const std::string& to, mode_t mode) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  return launchtest::copyFile(from, to, mode);
}

// The installed programs: the launcher set-uid root, Xzel-core, and the PAM
// program beside them, which reads its service files from a folder of the
// installation (the coprocess passes no environment on).
class Installation {
 public:
  Installation() {
    if (!dir_.ok()) {
      why_ = "cannot make a folder under /var/lib";
      return;
    }
    const std::string pam = dir_ / "pam";
    mkdir(pam.c_str(), 0700);
    // daemon, and the account the server runs as (a line and counter of
    // its own).
    std::ofstream(pam + "/users.oath") << "HOTP daemon - " << kOathKey << "\n"
                                       << "HOTP " << user_.name() << " - " << kOathKey << "\n";
    // The server names its service; a phase in the coprocess uses the
    // default one.
    for (const char* service : {"zeltest.otp", "zelserver"})
      std::ofstream(pam + "/" + service)
          << "auth requisite pam_oath.so usersfile=" << pam << "/users.oath window=4\n"
          << "account required pam_permit.so\n";
    std::ofstream(dir_ / "zelpamhelper")
        << "#!/bin/sh\nZEL_TEST_PAM_CONFDIR=" << pam
        << " ASAN_OPTIONS=detect_leaks=0 exec " << (dir_ / "pamhelper") << " \"$@\"\n";
    if (!launchtest::copyFile(XZEL_LAUNCHER, dir_ / "Xzel", 04755) ||
        !linkOrCopy(XZEL_CORE, dir_ / "Xzel-core", 0755) ||
        !launchtest::copyFile(XZEL_PAMHELPER, dir_ / "pamhelper", 0755) ||
        chmod((dir_ / "zelpamhelper").c_str(), 0755) != 0) {
      why_ = "cannot install the programs into " + dir_.path();
      return;
    }
    if (!user_.ok()) why_ = "useradd failed";
  }

  const std::string& why() const { return why_; }
  const InstallDir& dir() const { return dir_; }
  const launchtest::TestUser& user() const { return user_; }

 private:
  InstallDir dir_;
  launchtest::TestUser user_;
  std::string why_;
};

// Xzel started as the test's account through the installed launcher on a free display;
// its own process (Xzel-core after the exec) and its coprocess.
class Session {
 public:
  Session(const Installation& inst, const std::vector<std::string>& settings) : inst_(inst) {
    port_ = zeltest::freeLoopbackPort();
    // The X server takes the first free display itself (-displayfd), so
    // tests that pick displays of their own cannot race it for one.
    for (int tries = 0; tries < 3 && pid_ < 0; tries++) {
      RunSpec s;
      s.program = inst.dir() / "Xzel";
      s.args = {"-displayfd", "1", "-nolisten", "tcp", "StartUI=0",
                "localhost=1", "RfbPort=" + std::to_string(port_),
                "PamApplicationName=zeltest.otp", "Log=*:stderr:30",
                // The system account daemon may log in; the server's own
                // refusal of an address after failures stays out of the way.
                "Permissions=:f,daemon:f", "BlacklistThreshold=0"};
      s.args.insert(s.args.end(), settings.begin(), settings.end());
      s.uid = inst.user().uid();
      s.gid = kNogroup;
      s.env = {"PATH=/usr/bin:/bin", "HOME=" + inst.user().home(), "USER=" + inst.user().name(),
               "ASAN_OPTIONS=detect_leaks=0", "LANG=en_GB.UTF-8"};
      s.keepRunning = true;
      s.untilFirstLine = true;
      result_ = launchtest::run(s, inst.dir() / "stderr");
      if (result_.pid > 0 && !result_.out.empty()) pid_ = result_.pid;
    }
    for (int i = 0; i < 100 && pid_ > 0 && !zeltest::acceptsOnLoopback(port_); i++)
      usleep(100000);
  }
  ~Session() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(50000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill9() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool running() const { return pid_ > 0 && zeltest::acceptsOnLoopback(port_); }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string err() const { return launchtest::readFile(inst_.dir() / "stderr"); }
  pid_t coprocess() const {
    const std::vector<pid_t> found = launchtest::childrenWith(pid_, "-rootHelper");
    return found.size() == 1 ? found[0] : -1;
  }

 private:
  const Installation& inst_;
  RunResult result_;
  pid_t pid_ = -1;
  int port_ = 0;
};

int connectTo(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = zeltest::loopbackAddress(port);
  if (!plattest::connectRetrying(s, (sockaddr*)&a, sizeof(a))) ADD_FAILURE() << "connect " << port;
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  return s;
}

rfbtest::RfbTestClient::Wait waitUntil(int fd, Clock::time_point deadline) {
  return [fd, deadline] {
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 10);
    return Clock::now() < deadline;
  };
}

// The classic password over 3.8: the failure text, or empty when admitted.
std::string classicLogin(int port, const std::string& password) {
  const int fd = connectTo(port);
  rfbtest::RfbTestClient c(fd, waitUntil(fd, Clock::now() + std::chrono::seconds(30)));
  std::string result;
  try {
    c.readServerVersion();
    c.sendVersion(3, 8);
    // A refusal without a text must not read as a login.
    auto reason = [&] {
      const std::string text = c.read(c.u32());
      return text.empty() ? std::string("refused without a reason") : text;
    };
    const unsigned n = c.u8();
    if (n == 0) {
      result = reason();
    } else if (c.read(n).find(char(2)) == std::string::npos) {
      result = "classic type not offered";
    } else {
      c.write(std::string(1, char(2)));
      c.write(rfbtest::classicResponse(c.read(16), password));
      if (c.u32() != 0) result = reason();
    }
  } catch (std::exception& e) {
    result = std::string("viewer: ") + e.what();
  }
  close(fd);
  return result;
}

crypto::RsaPrivateKey& viewerKey() {
  static crypto::RsaPrivateKey* key = [] {
    // A small viewer key: made quickly, and the server takes any size.
    plat::Configuration::global()->setParam("RsaModulusBits", "1024", plat::kPriorityPreference);
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    auto* k = new crypto::RsaPrivateKey;
    k->generate(&ready, false);
    return k;
  }();
  return *key;
}

// RA2 (128-bit) over 4.1 with a user name and password: the failure text,
// or empty when admitted.
std::string ra2Login(int port, const std::string& user, const std::string& password) {
  const int fd = connectTo(port);
  rfbtest::RfbTestClientRA2 v(fd, waitUntil(fd, Clock::now() + std::chrono::seconds(40)),
                              &viewerKey());
  std::string result;
  try {
    v.readServerVersion();
    v.sendVersion(4, 1);
    const std::string types = v.read(v.u8());
    if (types.find(char(5)) == std::string::npos) {
      close(fd);
      return "RA2 not offered";
    }
    v.write(std::string(1, char(5)));
    v.keyExchange(16);
    v.u8();  // what the method wants: a user name and a password here
    std::string creds;
    creds += char(user.size());
    creds += user;
    creds += char(password.size());
    creds += password;
    v.write(creds);
    if (v.u32() != 0) result = v.read(v.u32());
  } catch (std::exception& e) {
    result = std::string("viewer: ") + e.what();
  }
  close(fd);
  return result;
}

class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = whatIsMissing();
    if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
    inst_ = std::make_unique<Installation>();
    ASSERT_EQ(inst_->why(), "");
    unlink(inst_->user().blocklistFile().c_str());
  }
  void TearDown() override {
    if (inst_) unlink(inst_->user().blocklistFile().c_str());
  }

  // The next one-time code of the account daemon.
  std::string nextCode() { return oathCode(counter_++); }
  // The next one-time code of the account the server runs as.
  std::string nextOwnerCode() { return oathCode(ownerCounter_++); }

  std::unique_ptr<Installation> inst_;
  int counter_ = 0;
  int ownerCounter_ = 0;
};

// Xzel-core runs as the caller with the channel, the coprocess as root with
// nothing of the caller's environment; the classic password works, and
// system logins through the coprocess, in the server's own security phase
// and in one run by the coprocess.
TEST_F(LauncherEndToEnd, ViewersLogInThroughTheCoprocess) {
  const std::string stored = svr::ZelAuthUtil::encodePasswordHex(kPassword, true).str();
  // The user's own translation of the refusal: the server may read it, the
  // root coprocess reads no file of the user's.
  const std::string zelDir = inst_->user().home() + "/.zel";
  ASSERT_EQ(mkdir(zelDir.c_str(), 0700), 0);
  for (const char* locale : {"en", "en_GB", "en_US"})
    std::ofstream(zelDir + "/strings." + locale + ".po")
        << "msgid \"kxauth_bad_userpasswd\"\nmsgstr \"planted refusal\"\n";
  ASSERT_EQ(system(("chown -R " + inst_->user().name() + " " + zelDir).c_str()), 0);

  struct Case {
    const char* name;
    const char* rootSecurity;
    bool classic;  // the coprocess's own phase offers RA2 and SSO only
    const char* refusal;
  };
  const Case cases[] = {
      {"phase in the server", "RootSecurity=0", true, "planted refusal"},
      {"phase in the coprocess", "RootSecurity=1", false,
       "Either the username was not recognised, or the password was incorrect"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(*inst_, {"SecurityTypes=RA2,ZelAuth", "Password=" + stored, c.rootSecurity});
    ASSERT_TRUE(s.running()) << s.err();
    const std::string uid = std::to_string(inst_->user().uid());
    EXPECT_EQ(launchtest::procIds(s.pid(), "Uid:"), uid + " " + uid + " " + uid + " " + uid);
    const pid_t cop = s.coprocess();
    ASSERT_GT(cop, 0) << s.err();
    EXPECT_EQ(launchtest::procIdsAtRest(cop, "Uid:", "0 0 0 0"), "0 0 0 0");
    const std::vector<std::string> env = launchtest::procList(cop, "environ");
    const std::vector<std::string> expectedEnv = {"LANG=en_GB.UTF-8"};
    EXPECT_EQ(env, expectedEnv);
    bool sawFd = false;
    for (const std::string& e : launchtest::procList(s.pid(), "environ"))
      if (e.rfind("ROOT_COPROCESS_FD=", 0) == 0) sawFd = true;
    EXPECT_TRUE(sawFd);

    if (c.classic) {
      EXPECT_EQ(classicLogin(s.port(), kPassword), "") << s.err();
      EXPECT_NE(classicLogin(s.port(), "wrong-pw"), "");
    }
    EXPECT_EQ(ra2Login(s.port(), "daemon", nextCode()), "") << s.err();
    EXPECT_EQ(ra2Login(s.port(), "daemon", "000000"), c.refusal);
    EXPECT_EQ(ra2Login(s.port(), "daemon", nextCode()), "") << s.err();
  }
}

// Whether the server or the root coprocess runs the security phase, a
// login decides alike: no user name is the account the server runs as,
// and what each account may do is the server's list's answer (the owner's
// entry for that account, not the coprocess's root).
TEST_F(LauncherEndToEnd, TheServerAndTheCoprocessDecideLoginsAlike) {
  const std::string owner = inst_->user().name();
  for (const char* rootSecurity : {"RootSecurity=0", "RootSecurity=1"}) {
    SCOPED_TRACE(rootSecurity);
    Session s(*inst_, {"SecurityTypes=RA2", rootSecurity, "Permissions=:f,daemon:v"});
    ASSERT_TRUE(s.running()) << s.err();
    EXPECT_EQ(ra2Login(s.port(), "", nextOwnerCode()), "") << s.err();
    EXPECT_EQ(ra2Login(s.port(), "daemon", nextCode()), "") << s.err();
    const std::string ownerLine = "as " + owner + " (f permissions)";
    const std::string daemonLine = "as daemon (v permissions)";
    for (int i = 0; i < 100; i++) {
      const std::string err = s.err();
      if (err.find(ownerLine) != std::string::npos && err.find(daemonLine) != std::string::npos)
        break;
      usleep(50000);
    }
    EXPECT_NE(s.err().find(ownerLine), std::string::npos) << s.err();
    EXPECT_NE(s.err().find(daemonLine), std::string::npos) << s.err();
  }
}

// The coprocess lives as long as Xzel-core holds its end of the channel.
TEST_F(LauncherEndToEnd, KillingTheCoreEndsTheCoprocess) {
  Session s(*inst_, {"SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  const pid_t cop = s.coprocess();
  ASSERT_GT(cop, 0) << s.err();
  s.kill9();
  EXPECT_TRUE(launchtest::endsWithin(cop, 10000));
}

// Ten failed system logins refuse the eleventh, even with the right code,
// and the refusal outlives the coprocess: a new server's coprocess for the
// same account refuses too.
TEST_F(LauncherEndToEnd, TheBlocklistSurvivesACoprocessRestart) {
  {
    Session s(*inst_, {"SecurityTypes=RA2"});
    ASSERT_TRUE(s.running()) << s.err();
    for (int i = 0; i < 10; i++) {
      SCOPED_TRACE(i);
      const std::string refusal = ra2Login(s.port(), "daemon", "000000");
      EXPECT_NE(refusal, "");
      EXPECT_EQ(refusal.find("Too many"), std::string::npos) << refusal;
    }
    EXPECT_NE(ra2Login(s.port(), "daemon", oathCode(counter_)).find("Too many security failures"),
              std::string::npos);
  }
  Session again(*inst_, {"SecurityTypes=RA2"});
  ASSERT_TRUE(again.running()) << again.err();
  EXPECT_NE(ra2Login(again.port(), "daemon", oathCode(counter_)).find("Too many security failures"),
            std::string::npos)
      << again.err();
  // Once the attempts are a minute old the account may log in again.
  timeval old[2] = {};
  gettimeofday(&old[0], nullptr);
  old[0].tv_sec -= 61;
  old[1] = old[0];
  ASSERT_EQ(utimes(inst_->user().blocklistFile().c_str(), old), 0);
  EXPECT_EQ(ra2Login(again.port(), "daemon", nextCode()), "") << again.err();
}

}  // namespace

namespace {

// An indented block of a README section (the first, or the one at index),
// the build step left out.
std::string readmeBlock(const std::string& heading, int index = 0) {
  const std::string readme = launchtest::readFile(ZEL_README);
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

// A display number whose X socket, lock and RFB port are all free.
int freeDisplay() {
  for (int n = 40 + getpid() % 50, tries = 0; tries < 50; tries++, n = 40 + (n - 39) % 50) {
    const std::string x = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (access(x.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
    if (!zeltest::acceptsOnLoopback(5900 + n)) return n;
  }
  return -1;
}

// bash -e -c script, as uid (root stays root), in its own session; its
// standard output and error go to the file.
pid_t runScript(const std::string& script, uid_t uid, const std::vector<std::string>& env,
                const std::string& output) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!zeltest::hideMachineConfig()) _exit(126);
  setsid();
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  dup2(out, 1);
  dup2(out, 2);
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(uid) != 0))
    _exit(125);
  std::vector<std::string> all = env;
  std::vector<char*> envp;
  for (std::string& e : all)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  execle("/bin/bash", "bash", "-e", "-c", script.c_str(), (char*)nullptr, envp.data());
  _exit(127);
}

}  // namespace

// The README's launcher example as pasted: root installs the launcher
// set-uid and Xzel-core beside it (into a folder of the test's, not
// /usr/local/bin), then an account with the files the virtual display's
// example makes starts its display through Xzel; a viewer gets in with the
// classic password.
TEST(ReadmeExamples, TheLauncherServesAClassicViewer) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to install a set-uid copy";
  for (const char* tool : {"xauth", "openssl"})
    if (system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      ZEL_SKIP_MISSING() << tool << " is not installed (install-deps)";
  const std::string files = readmeBlock("## The virtual X display");
  const size_t start = files.find("build/release/xzel/Xzel-core :5 ");
  ASSERT_NE(start, std::string::npos) << files;
  const std::string launch = readmeBlock("## The set-uid launcher");
  ASSERT_NE(launch.find("Xzel :5 "), std::string::npos) << launch;
  const size_t quoted = files.find("printf '%s' '");
  ASSERT_NE(quoted, std::string::npos) << files;
  const size_t from = quoted + strlen("printf '%s' '");
  const std::string password = files.substr(from, files.find('\'', from) - from);

  InstallDir dir;
  ASSERT_TRUE(dir.ok());
  launchtest::TestUser user;
  ASSERT_TRUE(user.ok());
  // The installing lines are root's; the rest, after the files, the user's.
  std::string asRoot, asUser = files.substr(0, start);
  std::istringstream lines(launch);
  for (std::string line; std::getline(lines, line);)
    (line.rfind("install ", 0) == 0 ? asRoot : asUser) += line + "\n";
  replaceAll(asRoot, "/usr/local/bin/", dir.path() + "/");
  replaceAll(asRoot, "build/release/apps/launcher/Xzel", XZEL_LAUNCHER);
  replaceAll(asRoot, "build/release/xzel/Xzel-core", XZEL_CORE);
  const std::string rootOut = dir / "install-output";
  int status = -1;
  waitpid(runScript(asRoot, 0, {"PATH=/usr/bin:/bin"}, rootOut), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << launchtest::readFile(rootOut);
  struct stat st;
  ASSERT_EQ(stat((dir / "Xzel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);

  const int n = freeDisplay();
  ASSERT_GE(n, 0) << "no free display";
  replaceAll(asUser, " :5 ", " :" + std::to_string(n) + " ");
  const std::string userOut = user.home() + "/output";
  const pid_t shell =
      runScript(asUser, user.uid(),
                {"PATH=" + dir.path() + ":/usr/bin:/bin", "HOME=" + user.home(),
                 "USER=" + user.name(), "ASAN_OPTIONS=detect_leaks=0", "LANG=C.UTF-8"},
                userOut);
  std::string result = "not tried";
  for (int i = 0; i < 600 && result != ""; i++) {
    if (waitpid(shell, &status, WNOHANG) == shell) {
      result = "the script ended with " + std::to_string(launchtest::statusOf(status));
      break;
    }
    if (zeltest::acceptsOnLoopback(5900 + n)) result = classicLogin(5900 + n, password);
    if (result != "") usleep(50000);
  }
  EXPECT_EQ(result, "") << launchtest::readFile(userOut);
  // The X server runs as the account, root kept to the coprocess.
  struct stat xs;
  EXPECT_EQ(stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &xs), 0);
  EXPECT_EQ(xs.st_uid, user.uid());
  std::vector<pid_t> coprocesses = launchtest::childrenWith(shell, "-rootHelper");
  for (pid_t child : launchtest::childrenWith(shell, ""))
    for (pid_t p : launchtest::childrenWith(child, "-rootHelper"))
      coprocesses.push_back(p);
  EXPECT_EQ(coprocesses.size(), 1u) << "no root coprocess: the launcher did not run set-uid";
  kill(-shell, SIGTERM);
  for (int i = 0; i < 600 && waitpid(shell, &status, WNOHANG) == 0; i++)
    usleep(50000);
  if (waitpid(shell, &status, WNOHANG) == 0) {
    kill(-shell, SIGKILL);
    waitpid(shell, &status, 0);
  }
}
