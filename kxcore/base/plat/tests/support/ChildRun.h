#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What a forked child wrote and how it ended: its exit status, -1 when it
// did not exit.
struct ForkedRun {
  int status = -1;
  std::string out;
};

// Runs fn in a forked child whose descriptors in fds all write into one pipe,
// which the parent reads to its end. A child whose fn returns exits with 1
// when its own expectations failed, else 0.
inline ForkedRun runForked(std::initializer_list<int> fds, const std::function<void()>& fn) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, "pipe failed"};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    for (int fd : fds)
      dup2(pipeFds[1], fd);
    close(pipeFds[1]);
    fn();
    fflush(stderr);
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(pipeFds[1]);
  ForkedRun r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0)
    r.out.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// Runs fn in a forked child, so that process-wide state (the Log text and
// the log settings, catalogues read from files, the environment) starts
// fresh and dies with it. Returns what the child wrote to standard error; ok
// is false when the child's own expectations failed or it did not exit
// normally.
struct ChildRun {
  bool ok;
  std::string err;
};

inline ChildRun runInChild(const std::function<void()>& fn) {
  ForkedRun r = runForked({2}, fn);
  return {r.status == 0, std::move(r.out)};
}

// Running the current test again in a fresh copy of this program: for what
// a fork cannot give (process-wide set-up done once per process, a changed
// library path, a program run from another folder). The test calls
// runInFreshProcess() first; in the outer process it starts the copy with
// a filter naming this test and returns true when the copy is done, in the
// copy it returns false and the test goes on with its body:
//
//   TEST(SocketSetup, LowersTheLimit) {
//     if (zeltest::runInFreshProcess()) return;
//     ...  // runs in the copy only
//   }
//
// A FreshRun is filled member by member: designated initializers that
// leave members out are warnings (errors here) with GCC 12.
//
// Child entry points are thus never tests of their own.
namespace zeltest {

inline constexpr const char kFreshRunVar[] = "ZEL_TEST_FRESH_RUN";

struct FreshRun {
  // Set in the copy's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // The program to run; this one when empty.
  std::string exe;
  // Run in the outer process while the copy runs (after the fork).
  std::function<void()> whileRunning;
  // Where the copy's standard output and error go: on to this process's
  // standard output when null, else collected here.
  std::string* output = nullptr;
  // Whether the copy must pass (a copy that skipped skips this test); a
  // false one only collects what it wrote.
  bool mustPass = true;
};

// The name of the running test, "Suite.Name".
inline std::string currentTestName() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(t->test_suite_name()) + "." + t->name();
}

// True in the copy that runInFreshProcess started for the running test.
inline bool inFreshProcess() {
  const char* v = getenv(kFreshRunVar);
  return v && currentTestName() == v;
}

inline bool runInFreshProcess(const FreshRun& run = {}) {
  if (inFreshProcess()) return false;
  const std::string name = currentTestName();
  const std::string exe = run.exe.empty() ? std::string("/proc/self/exe") : run.exe;
  const std::string filter = "--gtest_filter=" + name;
  // The copy's own lines are read, so that a copy that ran nothing (a bad
  // name, a program without the test) does not pass; brief output would
  // leave them out.
  int pipeFds[2] = {-1, -1};
  if (pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return true;
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[1]);
    setenv(kFreshRunVar, name.c_str(), 1);
    for (const auto& [var, value] : run.env)
      setenv(var.c_str(), value.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), filter.c_str(), "--gtest_brief=0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    ADD_FAILURE() << "fork failed";
    return true;
  }
  // Read beside whileRunning, which may wait for the copy to end.
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0) {
      out.append(buf, size_t(n));
      if (!run.output) fwrite(buf, 1, size_t(n), stdout);
    }
  });
  if (run.whileRunning) run.whileRunning();
  reader.join();
  close(pipeFds[0]);
  fflush(stdout);
  if (run.output) *run.output += out;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!run.mustPass) return true;
  if (out.find("[  SKIPPED ] " + name + " (") != std::string::npos) {
    [&] { GTEST_SKIP() << "the fresh run of " << name << " skipped"; }();
    return true;
  }
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool ran = out.find("[       OK ] " + name + " (") != std::string::npos;
  EXPECT_TRUE(exited && ran) << "the fresh run of " << name
                             << (exited ? " did not run the test" : " failed") << " (status "
                             << status << ")";
  return true;
}

}  // namespace zeltest
