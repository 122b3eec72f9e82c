// The root-coprocess descriptor from the environment, and the process's
// channel over it, in child runs of this program started with the
// variable set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "rdr/OutStreamV4.h"
#include "sysauth/RootCoprocess.h"

namespace {

TEST(RootCoprocess, DescriptorFromTheEnvironment) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string open = std::to_string(fds[0]);
  struct Case {
    const char* value;  // null: unset
    int fd;
  };
  const Case cases[] = {
      {open.c_str(), fds[0]}, {nullptr, -1}, {"", -1}, {"-1", -1}, {"3x", -1}, {" 3", -1},
      {"999999", -1},         {"1000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    fcntl(fds[0], F_SETFD, 0);
    if (c.value)
      setenv("ROOT_COPROCESS_FD", c.value, 1);
    else
      unsetenv("ROOT_COPROCESS_FD");
    EXPECT_EQ(sysauth::takeRootCoprocessFd(), c.fd);
    // Gone from the environment whatever it held: no child inherits it.
    EXPECT_EQ(getenv("ROOT_COPROCESS_FD"), nullptr);
    if (c.fd >= 0) {
      EXPECT_TRUE(fcntl(c.fd, F_GETFD) & FD_CLOEXEC);
    }
  }
  close(fds[0]);
  close(fds[1]);
}

// Run only as a child of the test below: ZEL_TEST_COPROCESS_CHILD says
// whether to drop to uid 65534 before the first call.
TEST(RootCoprocessChild, Channel) {
  const char* mode = getenv("ZEL_TEST_COPROCESS_CHILD");
  if (!mode) GTEST_SKIP() << "run by RootCoprocess.ChannelOnlyForAnUnprivilegedProcess";
  ASSERT_GE(sysauth::rootCoprocessFd(), 0);
  EXPECT_EQ(getenv("ROOT_COPROCESS_FD"), nullptr);
  if (std::string(mode) == "user" && geteuid() == 0) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  io::FdSelectManager loop(true);
  io::MsgIpc* channel = sysauth::getRootCoprocessIpc();
  EXPECT_EQ(sysauth::getRootCoprocessIpc(), channel);
  if (geteuid() == 0) {
    EXPECT_EQ(channel, nullptr);
    return;
  }
  ASSERT_NE(channel, nullptr);
  EXPECT_STREQ(channel->getName(), "root");
  rdr::OutStreamV4& os = channel->writeMsg("hello");
  os.writeU8(7);
  os.endMsg(true);
  for (int i = 0; i < 3; i++)
    loop.processEvents(0);
}

TEST(RootCoprocess, ChannelOnlyForAnUnprivilegedProcess) {
  struct Case {
    const char* mode;
    bool asRoot;  // the case needs a root test run
    std::string received;
  };
  const Case cases[] = {
      {"root", true, ""},
      {"user", false, std::string("\x80\x07\x05hello\x07", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (c.asRoot && geteuid() != 0) continue;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      setenv("ROOT_COPROCESS_FD", std::to_string(fds[1]).c_str(), 1);
      setenv("ZEL_TEST_COPROCESS_CHILD", c.mode, 1);
      // The leak checker cannot read the process once its uid changed.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      execl("/proc/self/exe", "child", "--gtest_filter=RootCoprocessChild.Channel", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
      got.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, c.received);
  }
}

}  // namespace
