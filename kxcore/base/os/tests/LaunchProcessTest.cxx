#include "os/LaunchProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OsTestUtil.h"
#include "RunnableAs.h"
#include "Skip.h"
#include "io/SocketUtil.h"
#include "os/ChildOutputPipe.h"
#include "os/PidManager.h"
#include "os/ProcessMonitor.h"
#include "os/SetuidHelper.h"
#include "plat/Exception.h"

// This test program is itself the "-setuidhelper" of launches that use the
// running program as helper: the mode is taken before main runs.
namespace {

__attribute__((constructor)) void runAsSetuidHelper() {
  FILE* f = fopen("/proc/self/cmdline", "r");
  if (!f) return;
  static char buf[8192];
  size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = '\0';
  std::vector<char*> argv;
  for (size_t i = 0; i < n; i += strlen(buf + i) + 1)
    argv.push_back(buf + i);
  if (argv.size() < 2 || strcmp(argv[1], "-setuidhelper") != 0) return;
  argv.push_back(nullptr);
  try {
    os::setuidHelperMain(static_cast<int>(argv.size() - 1), argv.data());
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
  }
  _exit(2);
}

struct Report {
  std::map<std::string, std::string> values;  // uid, euid, gid, cwd
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::map<int, std::string> fds;  // target, with " cloexec" when set
};

Report parseReport(const std::string& text) {
  Report r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "arg") {
      r.args.push_back(rest.substr(rest.find(' ') + 1));
    } else if (word == "env") {
      r.env.push_back(rest);
    } else if (word == "fd") {
      size_t sep = rest.find(' ');
      r.fds[std::stoi(rest.substr(0, sep))] = rest.substr(sep + 1);
    } else {
      r.values[word] = rest;
    }
  }
  return r;
}

os::LaunchProcess::Params childParams(std::initializer_list<const char*> args,
                                      const char* program = ZEL_OS_TESTCHILD) {
  os::LaunchProcess::Params params;
  params.args.add(program);
  for (const char* arg : args)
    params.args.add(arg);
  return params;
}

// Starts the child's report into dir and returns it parsed.
Report runReport(os::LaunchProcess& launch, const std::string& path) {
  launch.start();
  int status = -1;
  EXPECT_TRUE(launch.wait(&status, 10000));
  EXPECT_EQ(status, 0);
  return parseReport(ostest::readFile(path));
}

class LaunchProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    io::FdSelectManager::mainInstance();
    ostest::setTestAppInfo();
  }
  std::string reportPath() const { return dir / "report"; }
  ostest::TempDir dir;
};

TEST_F(LaunchProcessTest, DescriptorPlan) {
  struct Case {
    const char* name;
    std::function<void(os::LaunchProcess&, const std::string&)> plan;
    std::map<int, std::string> expected;  // targets of the child's descriptors
    bool onlyThese;
  };
  std::string fileA = dir / "a", fileB = dir / "b";
  // Two free descriptor numbers of this process, within the child's report.
  int freeFd = 40;
  while (fcntl(freeFd, F_GETFD) >= 0 || fcntl(freeFd + 1, F_GETFD) >= 0)
    freeFd++;
  ASSERT_LT(freeFd + 1, 64);
  ostest::writeFile(fileA, "");
  ostest::writeFile(fileB, "");
  const Case cases[] = {
      {"no plan",
       [](os::LaunchProcess&, const std::string&) {},
       {{0, "/dev/null"}, {1, "/dev/null"}},
       false},
      {"only 1",
       [&](os::LaunchProcess& l, const std::string&) {
         l.redirectFile(false, 1, fileA.c_str(), false);
       },
       {{0, "/dev/null"}, {1, fileA}},
       false},
      {"1 and 2 to one file",
       [&](os::LaunchProcess& l, const std::string&) {
         l.redirectOutputToFile(fileA.c_str(), true);
       },
       {{1, fileA}, {2, fileA}},
       false},
      // f-1 <- f and f <- f+1: the source f must move before it is overwritten.
      {"overlapping pairs",
       [&](os::LaunchProcess& l, const std::string&) {
         int a = open(fileA.c_str(), O_RDONLY | O_CLOEXEC);
         int b = open(fileB.c_str(), O_RDONLY | O_CLOEXEC);
         os::dup2Cloexec(a, freeFd);
         os::dup2Cloexec(b, freeFd + 1);
         close(a);
         close(b);
         l.setChildFd(freeFd - 1, freeFd);
         l.setChildFd(freeFd, freeFd + 1);
       },
       {{freeFd - 1, fileA}, {freeFd, fileB}},
       false},
      {"closeFrom 3",
       [](os::LaunchProcess&, const std::string&) {},
       {{0, "/dev/null"}, {1, "/dev/null"}, {2, ""}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params = childParams({"report", reportPath().c_str()});
    if (c.onlyThese) params.closeFrom = 3;
    os::LaunchProcess launch(params);
    c.plan(launch, reportPath());
    Report r = runReport(launch, reportPath());
    for (const auto& [fd, target] : c.expected) {
      SCOPED_TRACE(fd);
      ASSERT_TRUE(r.fds.count(fd));
      // Inherited: the target alone, without " cloexec".
      if (!target.empty()) {
        EXPECT_EQ(r.fds[fd], target);
      }
    }
    if (c.onlyThese) {
      EXPECT_EQ(r.fds.size(), c.expected.size());
    }
  }
}

TEST_F(LaunchProcessTest, Environment) {
  setenv("ZEL_TEST_KEEP", "keep", 1);
  setenv("ZEL_TEST_OVERRIDE", "old", 1);
  setenv("ZEL_TEST_UNSET", "gone", 1);
  struct Case {
    const char* name;
    bool clear;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"inherited",
       false,
       {"ZEL_TEST_KEEP=keep", "ZEL_TEST_OVERRIDE=new", "B=2"},
       {"ZEL_TEST_UNSET=gone", "ZEL_TEST_OVERRIDE=old"}},
      {"cleared", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params = childParams({"report", reportPath().c_str()});
    params.clearEnv = c.clear;
    params.env["ZEL_TEST_OVERRIDE"] = "new";
    params.env["B"] = "2";
    params.env["A"] = "1";
    params.unsetEnv.add("ZEL_TEST_UNSET");
    os::LaunchProcess launch(params);
    Report r = runReport(launch, reportPath());
    if (c.clear) {
      // Exactly the given variables, in name order.
      EXPECT_EQ(r.env, (std::vector<std::string>{"A=1", "B=2", "ZEL_TEST_OVERRIDE=new"}));
    }
    for (const std::string& v : c.present)
      EXPECT_NE(std::find(r.env.begin(), r.env.end(), v), r.env.end()) << v;
    for (const std::string& v : c.absent)
      EXPECT_EQ(std::find(r.env.begin(), r.env.end(), v), r.env.end()) << v;
  }
  unsetenv("ZEL_TEST_KEEP");
  unsetenv("ZEL_TEST_OVERRIDE");
  unsetenv("ZEL_TEST_UNSET");
}

// Fails in the child like a step of the launch.
struct FailingHook : os::LaunchProcess::ChildHook {
  void inChild(os::LaunchProcess&, int errorFd) override {
    os::childFatal(errorFd, EPERM, "hook step");
  }
};

TEST_F(LaunchProcessTest, ChildFailuresReachTheParent) {
  std::string script = dir / "not-executable";
  ostest::writeFile(script, "#!/bin/sh\n", 0644);
  FailingHook failing;
  struct Case {
    const char* name;
    std::string program;
    int closeFrom;
    os::LaunchProcess::ChildHook* hook;
    int err;
    std::string message;
  };
  const Case cases[] = {
      {"missing program", "/no/such/program", -1, nullptr, ENOENT,
       "execve(/no/such/program): No such file or directory (2)"},
      {"not executable", script, -1, nullptr, EACCES,
       "execve(" + script + "): Permission denied (13)"},
      // Closing descriptors before exec keeps the error pipe.
      {"after closeFrom", "/no/such/program", 3, nullptr, ENOENT,
       "execve(/no/such/program): No such file or directory (2)"},
      {"failing hook", ZEL_OS_TESTCHILD, -1, &failing, EPERM,
       "hook step: Operation not permitted (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params;
    params.args.add(c.program.c_str());
    params.closeFrom = c.closeFrom;
    os::LaunchProcess launch(params);
    launch.setChildHook(c.hook);
    try {
      launch.start();
      FAIL() << "started";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.errorNumber(), c.err);
      EXPECT_EQ(std::string(e.message()), c.message);
    }
    int status = -1;
    ASSERT_TRUE(launch.wait(&status, 10000));  // the child is still held
    EXPECT_EQ(status, 1);
  }
}

// Proves that it ran in the child, through a pipe.
struct MarkingHook : os::LaunchProcess::ChildHook {
  int fd = -1;
  void inChild(os::LaunchProcess&, int) override {
    ssize_t n = write(fd, "H", 1);
    (void)n;
  }
};

TEST_F(LaunchProcessTest, WithoutProgramOnlyTheHookRuns) {
  ostest::LogCapture log("LaunchProcess");
  os::LaunchProcess::Params params;
  os::LaunchProcess launch(params);
  int childFd = -1;
  int readEnd = launch.addPipe(false, childFd);
  MarkingHook hook;
  hook.fd = childFd;
  launch.setChildHook(&hook);
  EXPECT_TRUE(launch.start());
  int status = -1;
  ASSERT_TRUE(launch.wait(&status, 10000));
  EXPECT_EQ(status, 0);
  char c = 0;
  EXPECT_EQ(read(readEnd, &c, 1), 1);
  EXPECT_EQ(c, 'H');
  close(readEnd);
  EXPECT_TRUE(log.contains("LaunchProcess: Launching (fork)"));
}

TEST_F(LaunchProcessTest, ExitStatuses) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    int signal;  // sent after the start, or 0
    int status;
  };
  const Case cases[] = {
      {"exit 0", {"exit", "0"}, 0, 0},
      {"exit 3", {"exit", "3"}, 0, 3},
      {"killed", {"sleep"}, SIGKILL, -9},
      {"terminated", {"sleep"}, SIGTERM, -15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params = childParams({});
    for (const char* arg : c.args)
      params.args.add(arg);
    os::LaunchProcess launch(params);
    launch.start();
    if (c.signal) {
      int status = 99;
      EXPECT_FALSE(launch.wait(&status, 0));  // still running
      EXPECT_EQ(status, 99);
      kill(launch.getPid(), c.signal);
    }
    int status = 99;
    ASSERT_TRUE(launch.wait(&status, -1));
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(LaunchProcessTest, DetachedChildrenCannotBeWaitedFor) {
  os::LaunchProcess never(childParams({"exit", "0"}));
  EXPECT_THROW(never.wait(nullptr, 0), plat::Exception);
  os::LaunchProcess launch(childParams({"exit", "0"}));
  launch.start();
  launch.setDetach(2);  // the reaper has it now
  try {
    launch.wait(nullptr, 0);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "LaunchProcess: process detached or not started");
  }
  EXPECT_THROW(launch.monitor(nullptr), plat::Exception);
}

TEST_F(LaunchProcessTest, SearchPathFindsTheProgram) {
  os::LaunchProcess::Params params;
  params.args.add("sh");
  params.args.add("-c");
  params.args.add("exit 4");
  params.searchPath = true;
  os::LaunchProcess launch(params);
  launch.start();
  EXPECT_TRUE(plat::isAbsolutePath(launch.params().args[0]));
  int status = -1;
  ASSERT_TRUE(launch.wait(&status, -1));
  EXPECT_EQ(status, 4);
  EXPECT_EQ(os::runCommand(params.args), 4);

  params.args[0].assign("no-such-program-zel");
  os::LaunchProcess missing(params);
  try {
    missing.start();
    FAIL() << "started";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    EXPECT_EQ(std::string(e.message())
                  .rfind("no-such-program-zel does not exist or is not executable", 0),
              0u)
        << e.message();
  }
}

TEST_F(LaunchProcessTest, CapturedOutput) {
  os::LaunchProcess launch(childParams({"print", "abc\n", "def"}));
  int status = -1;
  EXPECT_STREQ(launch.runAndCapture(&status, 10000).str(), "abc\ndef");
  EXPECT_EQ(status, 0);

  // A child that never ends: the read's time limit ends the capture.
  os::LaunchProcess sleeper(childParams({"sleep"}));
  try {
    sleeper.runAndCapture(&status, 200);
    FAIL() << "no time-out";
  } catch (plat::TimedOut&) {
  }
  kill(sleeper.getPid(), SIGKILL);
}

TEST_F(LaunchProcessTest, ChildOutputPipeKeepsItsNumber) {
  os::LaunchProcess launch(childParams({"report", reportPath().c_str()}));
  os::ChildOutputPipe pipe(launch);
  ASSERT_GT(pipe.childFd(), 2);
  Report r = runReport(launch, reportPath());
  ASSERT_TRUE(r.fds.count(pipe.childFd()));
  EXPECT_EQ(r.fds[pipe.childFd()].rfind("pipe:", 0), 0u) << r.fds[pipe.childFd()];
}

TEST_F(LaunchProcessTest, DetachedWithInput) {
  plat::StringList args;
  args.add("/bin/sh");
  args.add("-c");
  args.add(
      ("cat > " + (dir / "in.tmp") + " && mv " + (dir / "in.tmp") + " " + (dir / "in")).c_str());
  int fd = os::launchDetachedWithInput(args);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_TRUE(ostest::runLoopUntil([&] { return access((dir / "in").c_str(), F_OK) == 0; }));
  EXPECT_EQ(ostest::readFile(dir / "in"), "abc");

  // The grandchild's exec failure still reaches the caller.
  plat::StringList missing;
  missing.add("/no/such/program");
  try {
    os::launchDetachedWithInput(missing);
    FAIL() << "started";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    EXPECT_EQ(std::string(e.message()).rfind("execve(/no/such/program)", 0), 0u) << e.message();
  }
}

TEST_F(LaunchProcessTest, RunAsAnotherUser) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  struct passwd* pw = getpwnam("nobody");
  if (!pw) {
    if (system("useradd -M -d /nonexistent -s /usr/sbin/nologin zeltest >/dev/null 2>&1") != 0 ||
        !(pw = getpwnam("zeltest")))
      ZEL_SKIP_MISSING() << "no unprivileged test user";
  }
  uid_t uid = pw->pw_uid;
  std::string user = pw->pw_name, home = pw->pw_dir, shell = pw->pw_shell;
  const zeltest::RunnableBy program(uid, ZEL_OS_TESTCHILD);
  if (program.path().empty()) ZEL_SKIP_MISSING() << user << " cannot run " << ZEL_OS_TESTCHILD;
  const char* child = program.path().c_str();
  chmod(dir.path().c_str(), 0777);
  for (bool ownExe : {false, true}) {
    SCOPED_TRACE(ownExe ? "this program as helper" : "the child as helper");
    unlink(reportPath().c_str());
    os::LaunchProcess::Params params = childParams({"report", reportPath().c_str()}, child);
    params.uid = uid;
    params.useOwnExeAsHelper = ownExe;
    os::LaunchProcess launch(params);
    Report r = runReport(launch, reportPath());
    const plat::StringList& args = launch.params().args;
    ASSERT_GE(args.size(), 4u);
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = '\0';
    EXPECT_STREQ(args[0].str(), ownExe ? exe : child);
    EXPECT_STREQ(args[1].str(), "-setuidhelper");
    EXPECT_EQ(std::string(args[2].str()), std::to_string(uid));
    EXPECT_STREQ(args[3].str(), child);
    EXPECT_EQ(r.values["uid"], std::to_string(uid));
    EXPECT_EQ(r.values["euid"], std::to_string(uid));
    EXPECT_EQ(r.args, (std::vector<std::string>{child, "report", reportPath()}));
    for (const std::string& v : {"USER=" + user, "LOGNAME=" + user, "LOGIN=" + user, "HOME=" + home,
                                 "SHELL=" + (shell.empty() ? std::string("/bin/sh") : shell)}) {
      EXPECT_NE(std::find(r.env.begin(), r.env.end(), v), r.env.end()) << v;
    }
    // The home directory when it can be entered, else the root.
    EXPECT_EQ(r.values["cwd"], access(home.c_str(), X_OK) == 0 ? home : "/");
  }
}

// No temporary directory here: each death test runs the fixture again in a
// child that never cleans up.
class LaunchProcessDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    io::FdSelectManager::mainInstance();
    ostest::setTestAppInfo();
  }
};

TEST_F(LaunchProcessDeathTest, ProgrammingErrorsStop) {
  EXPECT_DEATH(
      {
        os::LaunchProcess launch(childParams({"exit", "0"}));
        launch.start();
        launch.wait(nullptr, -1);
        launch.start();
      },
      "Assertion '!used' failed");
  EXPECT_DEATH(
      {
        os::LaunchProcess::Params params;
        params.detachLevel = 1;
        os::LaunchProcess launch(params);
        launch.setDetach(0);
      },
      "Assertion 'dl >= cfg.dl' failed");
  EXPECT_DEATH(
      {
        os::LaunchProcess launch(childParams({}));
        launch.redirectDup2(7, 8);
      },
      "Assertion 'i != childDup.end\\(\\)' failed.*redirectDup2: fd 7 not redirected");
  EXPECT_DEATH(
      {
        os::LaunchProcess::Params params;
        params.args.add("relative/prog");
        os::LaunchProcess launch(params);
        launch.start();
      },
      "Assertion 'isAbsolutePath\\(cfg.args\\[0\\]\\)' failed");
  if (geteuid() != 0) {
    EXPECT_DEATH(
        {
          os::LaunchProcess::Params params = childParams({"exit", "0"});
          params.uid = 1;
          os::LaunchProcess launch(params);
          launch.start();
        },
        "Assertion 'getuid\\(\\) == 0 && geteuid\\(\\) == 0' failed");
  }
}

// --- reaping and monitoring ---

struct ExitRecorder : os::ProcessMonitor::Callback {
  void processExited(os::ProcessMonitor*, int exitCode) override {
    code = exitCode;
    calls++;
  }
  int code = 1000;
  int calls = 0;
};

TEST_F(LaunchProcessTest, MonitorReportsTheExitFromTheLoop) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool exitFirst;  // the child has exited before the monitor exists
    int killWith;
    int code;
  };
  const Case cases[] = {
      {"exit 3", {"exit", "3"}, false, 0, 3},
      {"exited before", {"exit", "5"}, true, 0, 5},
      {"killed", {"sleep"}, false, SIGTERM, -15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params = childParams({});
    for (const char* arg : c.args)
      params.args.add(arg);
    os::LaunchProcess launch(params);
    launch.start();
    if (c.exitFirst) {
      siginfo_t info;
      waitid(P_PID, launch.getPid(), &info, WEXITED | WNOWAIT);  // exited, not reaped
    }
    ExitRecorder recorder;
    std::unique_ptr<os::ProcessMonitor> monitor = launch.monitor(&recorder);
    EXPECT_EQ(launch.getPid(), -1);
    if (c.killWith) monitor->kill(c.killWith);
    EXPECT_TRUE(ostest::runLoopUntil([&] { return recorder.calls > 0; }));
    EXPECT_EQ(recorder.code, c.code);
    EXPECT_EQ(recorder.calls, 1);
  }
}

TEST_F(LaunchProcessTest, KillingAChildReapedElsewhereGoesToTheReaper) {
  ostest::LogCapture log("ProcessMonitor");
  os::LaunchProcess launch(childParams({"exit", "0"}));
  launch.start();
  pid_t pid = launch.getPid();
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // reaped behind the monitor's back
  ExitRecorder recorder;
  std::unique_ptr<os::ProcessMonitor> monitor = launch.monitor(&recorder);
  monitor->kill(SIGTERM);
  EXPECT_EQ(monitor->getPid(), -1);
  ostest::runLoopUntil([] { return false; }, 100);
  EXPECT_EQ(recorder.calls, 0);
  EXPECT_TRUE(log.contains("kill(" + std::to_string(pid) + ",SIGTERM)")) << log.lines().size();
  EXPECT_EQ(log.count("waitpid(" + std::to_string(pid) + ") detached: No child processes"), 1);
}

TEST_F(LaunchProcessTest, AbnormalExitsAreLogged) {
  ostest::LogCapture log("ProcessMonitor");
  struct Case {
    const char* name;
    std::vector<const char*> args;
    int signal;
    const char* logged;  // null: nothing
  };
  const Case cases[] = {
      {"exit 0", {"exit", "0"}, 0, nullptr},
      {"exit 3", {"exit", "3"}, 0, "exited with status 3"},
      {"SIGTERM", {"sleep"}, SIGTERM, "exited with signal SIGTERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::LaunchProcess::Params params = childParams({});
    for (const char* arg : c.args)
      params.args.add(arg);
    size_t before = log.lines().size();
    os::LaunchProcess launch(params);
    launch.start();
    pid_t pid = launch.getPid();
    if (c.signal) kill(pid, c.signal);
    launch.wait(nullptr, -1);
    std::vector<std::string> lines = log.lines();
    if (!c.logged) {
      EXPECT_EQ(lines.size(), before);
    } else {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), "ProcessMonitor: child " + std::to_string(pid) + " (" +
                                  ZEL_OS_TESTCHILD + ") " + c.logged);
    }
  }
}

TEST_F(LaunchProcessTest, WaitWithATimeLimit) {
  os::LaunchProcess sleeper(childParams({"sleep"}));
  sleeper.start();
  int64_t start = plat::monoTime();
  EXPECT_FALSE(sleeper.wait(nullptr, 120));
  EXPECT_GE(plat::monoTime() - start, 120 * 10000);
  kill(sleeper.getPid(), SIGKILL);

  os::LaunchProcess::Params params;
  params.args.add("/bin/sh");
  params.args.add("-c");
  params.args.add("sleep 0.2; exit 6");
  os::LaunchProcess later(params);
  later.start();
  start = plat::monoTime();
  int status = -1;
  EXPECT_TRUE(later.wait(&status, 60000));
  EXPECT_EQ(status, 6);
  // Seen within a step of the exit, not at the end of the limit.
  EXPECT_LT(plat::monoTime() - start, 30000 * 10000LL);
}

TEST_F(LaunchProcessTest, ReaperNeedsAnEventLoopThread) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Handed over on a thread without an event loop: dropped unreaped.
  std::thread([&] { os::PidManager::add(pid); }).join();
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

}  // namespace
