// The root-coprocess descriptor from the environment, and the process's
// channel over it, in fresh copies of this program started with the
// variable set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ChildRun.h"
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

// In the fresh copy: ZEL_TEST_COPROCESS_MODE says whether to drop to uid
// 65534 before the first call.
void checkChannel(const std::string& mode) {
  ASSERT_GE(sysauth::rootCoprocessFd(), 0);
  EXPECT_EQ(getenv("ROOT_COPROCESS_FD"), nullptr);
  if (mode == "user" && geteuid() == 0) {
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
  if (zeltest::inFreshProcess()) {
    const char* mode = getenv("ZEL_TEST_COPROCESS_MODE");
    ASSERT_NE(mode, nullptr);
    checkChannel(mode);
    return;
  }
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
    // The copy gets only its own end, as a coprocess would.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string got;
    zeltest::FreshRun run;
    run.env = {{"ROOT_COPROCESS_FD", std::to_string(fds[1])},
               {"ZEL_TEST_COPROCESS_MODE", c.mode},
               // The leak checker cannot read the process once its uid changed.
               {"ASAN_OPTIONS", "detect_leaks=0"}};
    run.whileRunning = [&] {
      close(fds[1]);
      char buf[256];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        got.append(buf, size_t(n));
    };
    zeltest::runInFreshProcess(run);
    close(fds[0]);
    EXPECT_EQ(got, c.received);
  }
}

}  // namespace
