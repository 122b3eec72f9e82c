// The launcher as installed: the set-uid copy in a root-owned folder with a
// stand-in Xzel-core beside it that prints who it runs as, its arguments
// and its channel, started as the account nobody (or as root). The check of
// the installed file, the coprocess's identity, descriptors and environment,
// and the coprocess's end with Xzel-core.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "LaunchRun.h"
#include "Skip.h"

namespace {

using launchtest::InstallDir;
using launchtest::RunResult;
using launchtest::RunSpec;

constexpr uid_t kNobody = 65534;

// Prints its identity, every argument, the channel and the X socket folder,
// then "end"; with ZEL_STANDIN_WAIT it stays (as the same process) until
// killed.
const char kStandInCore[] = R"SH(#!/bin/sh
echo "ruid $(id -ru)"
echo "euid $(id -u)"
for a in "$0" "$@"; do echo "arg $a"; done
echo "fd ${ROOT_COPROCESS_FD-none}"
if [ -n "$ROOT_COPROCESS_FD" ]; then echo "fdkind $(readlink /proc/$$/fd/$ROOT_COPROCESS_FD)"; fi
echo "mark ${ZEL_MARK-none}"
echo "x11 $(stat -c '%a %u' /tmp/.X11-unix 2>/dev/null)"
echo end
if [ -n "$ZEL_STANDIN_WAIT" ]; then exec sleep 120; fi
)SH";

std::vector<std::string> args(const RunResult& r) {
  std::vector<std::string> out;
  for (const std::string& l : r.out)
    if (l.rfind("arg ", 0) == 0) out.push_back(l.substr(4));
  return out;
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to install a set-uid copy";
    ASSERT_TRUE(dir_.ok()) << "cannot make a folder under /var/lib";
    ASSERT_TRUE(install("Xzel", 04755));
    ASSERT_TRUE(writeCore(0755));
    errPath_ = dir_ / "stderr";
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  bool install(const std::string& name, mode_t mode) {
    return launchtest::copyFile(XZEL_LAUNCHER, dir_ / name, mode);
  }
  bool writeCore(mode_t mode) {
    std::ofstream(dir_ / "Xzel-core") << kStandInCore;
    return chmod((dir_ / "Xzel-core").c_str(), mode) == 0;
  }
  RunSpec spec(const std::string& name = "Xzel") {
    RunSpec s;
    s.program = dir_ / name;
    s.args = {":77", "-geometry", "800x600", "with space"};
    s.env = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0", "ZEL_MARK=kept"};
    return s;
  }
  RunResult run(const RunSpec& s) {
    RunResult r = launchtest::run(s, errPath_);
    if (r.pid > 0) running_.push_back(r.pid);
    return r;
  }

  InstallDir dir_;
  std::string errPath_;
  std::vector<pid_t> running_;
};

// Run without a set-uid root file, or by root, the launcher only becomes
// Xzel-core: same process, arguments unchanged but the first, environment
// unchanged, no channel.
TEST_F(Launcher, WithoutSetuidRootOnlyBecomesTheCore) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    uid_t caller;
    const char* ruid;
  };
  const Case cases[] = {
      {"not set-uid", 0755, 0, kNobody, "65534"},
      {"set-uid to another account", 04755, kNobody, kNobody, "65534"},
      {"started by root", 04755, 0, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown((dir_ / "Xzel").c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod((dir_ / "Xzel").c_str(), c.mode), 0);
    RunSpec s = spec();
    s.uid = c.caller;
    s.keepRunning = true;
    s.env.push_back("ZEL_STANDIN_WAIT=1");
    const RunResult r = run(s);
    EXPECT_EQ(r.value("ruid"), c.ruid) << r.err;
    EXPECT_EQ(r.value("euid"), c.ruid);
    EXPECT_EQ(r.value("fd"), "none");
    EXPECT_EQ(r.value("mark"), "kept");
    const std::vector<std::string> expected = {dir_ / "Xzel-core", ":77", "-geometry", "800x600",
                                               "with space"};
    EXPECT_EQ(args(r), expected);
    EXPECT_TRUE(launchtest::childrenWith(r.pid, "-rootHelper").empty());
  }
}

// A channel given to a plain run reaches Xzel-core as it came: the
// variable and its open descriptor.
TEST_F(Launcher, APlainRunPassesAGivenChannelOn) {
  for (uid_t caller : {uid_t(0), kNobody}) {
    SCOPED_TRACE(caller);
    if (caller != 0) {
      ASSERT_EQ(chmod((dir_ / "Xzel").c_str(), 0755), 0);
    }
    RunSpec s = spec();
    s.uid = caller;
    s.env.push_back("ROOT_COPROCESS_FD=9");
    const RunResult r = run(s);
    EXPECT_EQ(r.value("fd"), "9") << r.err;
    EXPECT_EQ(r.value("fdkind"), "/dev/null");
  }
}

// The set-uid run: Xzel-core runs as the caller with the channel, the
// coprocess as full root with only the channel and standard descriptors
// and only the caller's locale variables, reduced to plain names.
TEST_F(Launcher, SetuidRunStartsTheCoprocessAndDropsRoot) {
  RunSpec s = spec();
  s.keepRunning = true;
  s.env.insert(s.env.end(), {"ZEL_STANDIN_WAIT=1", "HOME=/tmp", "LD_PRELOAD=/nonexistent.so",
                             "LD_LIBRARY_PATH=/tmp", "LANG=de_DE.UTF-8", "LANGUAGE=fr_CA:de",
                             "LC_ALL=/tmp/evil", "LC_MESSAGES=../../tmp/x", "LC_CTYPE=C"});
  const RunResult r = run(s);
  ASSERT_EQ(r.value("ruid"), "65534") << r.err;
  EXPECT_EQ(r.value("euid"), "65534");
  EXPECT_EQ(r.value("mark"), "kept");
  const std::vector<std::string> expected = {dir_ / "Xzel-core", ":77", "-geometry", "800x600",
                                             "with space"};
  EXPECT_EQ(args(r), expected);
  EXPECT_NE(r.value("fd"), "none");
  EXPECT_EQ(r.value("fdkind").rfind("socket:", 0), 0u) << r.value("fdkind");

  const std::vector<pid_t> coprocess = launchtest::childrenWith(r.pid, "-rootHelper");
  ASSERT_EQ(coprocess.size(), 1u);
  const pid_t cop = coprocess[0];
  const std::vector<std::string> copArgs = launchtest::procList(cop, "cmdline");
  const std::vector<std::string> expectedCopArgs = {dir_ / "Xzel", "-rootHelper", "65534", "3"};
  EXPECT_EQ(copArgs, expectedCopArgs);
  EXPECT_EQ(launchtest::procIdsAtRest(cop, "Uid:", "0 0 0 0"), "0 0 0 0");
  EXPECT_EQ(launchtest::procIdsAtRest(cop, "Gid:", "0 0 0 0"), "0 0 0 0");
  // Waits out the coprocess's own start-up, which opens files for a moment;
  // an inherited descriptor would stay.
  const std::vector<int> expectedFds = {0, 1, 2, 3};
  std::vector<int> fds;
  for (int i = 0; i < 250 && fds != expectedFds; i++) {
    if (i) usleep(20000);
    fds = launchtest::openFds(cop);
  }
  EXPECT_EQ(fds, expectedFds);
  std::vector<std::string> env = launchtest::procList(cop, "environ");
  std::sort(env.begin(), env.end());
  const std::vector<std::string> expectedEnv = {"LANG=de_DE.UTF-8", "LANGUAGE=fr_CA:de_DE",
                                                "LC_CTYPE=C"};
  EXPECT_EQ(env, expectedEnv);
  EXPECT_EQ(r.err, "");

  // Closing Xzel-core's end ends the coprocess.
  kill(r.pid, SIGKILL);
  waitpid(r.pid, nullptr, 0);
  running_.clear();
  EXPECT_TRUE(launchtest::endsWithin(cop, 10000));
}

// Each refusal of the set-uid run, started as nobody: the text, status 1,
// and Xzel-core never reached.
TEST_F(Launcher, SetuidRunRefusesAFileItCannotTrust) {
  struct Case {
    const char* name;
    std::function<void(const InstallDir&)> setUp;
    const char* program;
    std::vector<std::string> args;
    std::string error;  // empty: the folder's refusal
  };
  auto folderMode = [](mode_t mode) {
    return [mode](const InstallDir& d) { ASSERT_EQ(chmod(d.path().c_str(), mode), 0); };
  };
  const Case cases[] = {
      {"group-writable folder", folderMode(0775), "Xzel", {}, ""},
      {"other-writable folder", folderMode(0757), "Xzel", {}, ""},
      {"folder of another owner",
       [](const InstallDir& d) { ASSERT_EQ(chown(d.path().c_str(), kNobody, 0), 0); },
       "Xzel",
       {},
       ""},
      {"name not beginning Xzel",
       [](const InstallDir& d) { ASSERT_TRUE(launchtest::copyFile(XZEL_LAUNCHER, d / "zelX", 04755)); },
       "zelX",
       {},
       "Bad executable path\n"},
      {"coprocess form from a normal account",
       [](const InstallDir&) {},
       "Xzel",
       {"-rootHelper", "0", "3"},
       "Must be fully root in rootHelper\n"},
      {"missing Xzel-core, even with one on PATH",
       [](const InstallDir& d) {
         ASSERT_EQ(rename((d / "Xzel-core").c_str(), (d / "Xzel-core.away").c_str()), 0);
         ASSERT_EQ(mkdir((d / "bin").c_str(), 0755), 0);
         ASSERT_TRUE(launchtest::copyFile(d / "Xzel-core.away", d / "bin/Xzel-core", 0755));
       },
       "Xzel",
       {},
       "Xzel-core does not exist or is not executable\n"},
      {"Xzel-core not executable",
       [](const InstallDir& d) { ASSERT_EQ(chmod((d / "Xzel-core").c_str(), 0644), 0); },
       "Xzel",
       {},
       "Xzel-core does not exist or is not executable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDir fresh;
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE(launchtest::copyFile(XZEL_LAUNCHER, fresh / "Xzel", 04755));
    std::ofstream(fresh / "Xzel-core") << kStandInCore;
    ASSERT_EQ(chmod((fresh / "Xzel-core").c_str(), 0755), 0);
    c.setUp(fresh);
    RunSpec s;
    s.program = fresh / c.program;
    s.args = c.args;
    s.env = {"PATH=" + (fresh / "bin") + ":/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    const RunResult r = run(s);
    const std::string error =
        c.error.empty() ? fresh.path() + ": permissions are not restrictive enough\n" : c.error;
    EXPECT_EQ(r.err, error);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.value("ruid"), "-");
    if (chmod(fresh.path().c_str(), 0755) != 0 || chown(fresh.path().c_str(), 0, 0) != 0) {
    }
  }
}

// A name that only begins with "Xzel" is enough.
TEST_F(Launcher, AnyNameBeginningXzelPasses) {
  for (const char* name : {"Xzel", "Xzel-custom", "XzelX"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(install(name, 04755));
    RunSpec s = spec(name);
    const RunResult r = run(s);
    EXPECT_EQ(r.value("ruid"), "65534") << r.err;
    EXPECT_NE(r.value("fd"), "none");
  }
}

// The standard descriptors must be open before anything else happens. (A
// set-uid run never sees them closed: the C library opens placeholders on
// them before main.)
TEST_F(Launcher, ClosedStdioStopsTheLauncher) {
  ASSERT_EQ(chmod((dir_ / "Xzel").c_str(), 0755), 0);
  for (uid_t caller : {kNobody, uid_t(0)}) {
    for (int fd : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(caller) + " closes " + std::to_string(fd));
      RunSpec s = spec();
      s.uid = caller;
      s.closeFd = fd;
      const RunResult r = run(s);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.value("ruid"), "-");
      if (fd != 2) {
        EXPECT_EQ(r.err, "stdio not initialised\n");
      }
    }
  }
}

// The coprocess form as root: both numbers must be whole and non-zero.
TEST_F(Launcher, CoprocessFormNeedsAUidAndADescriptor) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"-rootHelper", "0", "3"}, "Bad args to rootHelper\n"},
      {{"-rootHelper", "65534", "0"}, "Bad args to rootHelper\n"},
      {{"-rootHelper", "x", "3"}, "Bad args to rootHelper\n"},
      {{"-rootHelper", "65534", "3x"}, "Bad args to rootHelper\n"},
      {{"-rootHelper", "-1", "3"}, "Bad args to rootHelper\n"},
      {{"-rootHelper", "4294967295", "3"}, "Bad args to rootHelper\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    RunSpec s = spec();
    s.uid = 0;
    s.args = c.args;
    const RunResult r = run(s);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.value("ruid"), "-");
  }
  // Any other shape is an ordinary launch.
  RunSpec s = spec();
  s.uid = 0;
  s.args = {"-rootHelper", "65534", "3", "more"};
  const RunResult r = run(s);
  EXPECT_EQ(r.value("ruid"), "0") << r.err;
}

// A not set-uid copy run by a normal account with the coprocess form fails
// in the coprocess's own check.
TEST_F(Launcher, CoprocessFormNeedsFullRoot) {
  ASSERT_EQ(chmod((dir_ / "Xzel").c_str(), 0755), 0);
  RunSpec s = spec();
  s.args = {"-rootHelper", "65534", "3"};
  const RunResult r = run(s);
  EXPECT_EQ(r.err, "Must be fully root in rootHelper\n");
  EXPECT_EQ(r.status, 1);
}

// A missing X socket folder is made sticky and open to all, owned by root,
// whatever the caller's umask; an empty /tmp of the run's own.
TEST_F(Launcher, MakesTheX11SocketFolder) {
  RunSpec s = spec();
  s.privateTmp = true;
  s.umask = 077;
  const RunResult r = run(s);
  if (r.status == 126) ZEL_SKIP_MISSING() << "no mount namespace here: " << r.err;
  EXPECT_EQ(r.value("ruid"), "65534") << r.err;
  EXPECT_EQ(r.value("x11"), "1777 0");
}

}  // namespace
