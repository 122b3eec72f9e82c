#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "ChildRun.h"
#include "io/SocketUtil.h"

// The set-up runs once per process, so each test runs in a fresh copy of
// this program.
namespace {

void onSigpipe(int) {}

// In the copy: the set-up with the soft limit at 1024 and the default
// SIGPIPE action (defaultAction), or with a handler installed.
void checkSetup(bool defaultAction) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlim_t hard = lim.rlim_max;
  if (defaultAction) {
    lim.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    signal(SIGPIPE, SIG_DFL);
  } else {
    signal(SIGPIPE, onSigpipe);
  }
  os::initSockets();
  os::initSockets();  // later calls return at once
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (defaultAction) {
    EXPECT_EQ(lim.rlim_cur, hard == RLIM_INFINITY ? 1048576u : hard);
    EXPECT_EQ(lim.rlim_max, hard);
  }
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  if (defaultAction)
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  else
    EXPECT_EQ(now.sa_handler, &onSigpipe);
}

TEST(SocketSetup, RaisesTheSoftLimitToTheHardOneAndIgnoresSigpipe) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 1024)
    GTEST_SKIP() << "hard descriptor limit not above 1024";
  if (zeltest::runInFreshProcess()) return;
  checkSetup(true);
}

TEST(SocketSetup, KeepsAnInstalledSigpipeHandler) {
  if (zeltest::runInFreshProcess()) return;
  checkSetup(false);
}

}  // namespace
