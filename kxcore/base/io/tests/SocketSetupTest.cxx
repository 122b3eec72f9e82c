#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "io/SocketUtil.h"

// The set-up runs once per process, so each case runs in a fresh copy of
// this program, started with a filter naming the child test and a variable
// naming the case.
namespace {

const char kCaseVar[] = "ZEL_SOCKET_SETUP_CASE";

void onSigpipe(int) {}

bool runChild(const char* caseName) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv(kCaseVar, caseName, 1);
    execl("/proc/self/exe", "socket-setup-child", "--gtest_filter=SocketSetupChild.Run",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SocketSetup, LowersTheSoftLimitAndIgnoresSigpipe) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 1024)
    GTEST_SKIP() << "hard descriptor limit not above 1024";
  EXPECT_TRUE(runChild("default"));
}

TEST(SocketSetup, KeepsAnInstalledSigpipeHandler) {
  EXPECT_TRUE(runChild("handler"));
}

TEST(SocketSetupChild, Run) {
  const char* which = getenv(kCaseVar);
  if (!which) GTEST_SKIP() << "runs only as the child of SocketSetup";
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlim_t hard = lim.rlim_max;
  if (strcmp(which, "default") == 0) {
    lim.rlim_cur = hard == RLIM_INFINITY ? 1048576 : hard;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    signal(SIGPIPE, SIG_DFL);
  } else {
    signal(SIGPIPE, onSigpipe);
  }
  os::initSockets();
  os::initSockets();  // later calls return at once
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (strcmp(which, "default") == 0) {
    EXPECT_EQ(lim.rlim_cur, 1024u);
    EXPECT_EQ(lim.rlim_max, hard);
  }
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  if (strcmp(which, "default") == 0)
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  else
    EXPECT_EQ(now.sa_handler, &onSigpipe);
}

}  // namespace
