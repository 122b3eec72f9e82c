// The wlroots desktop shared end to end: a headless sway with the test
// client's picture, zelserver-x11 in user mode with the real zelagent-wlr,
// and the tests' viewer. The agent's restart takes real time (5 s), so the
// waits are real and bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MachineConfig.h"
#include "Skip.h"
#include "TempDir.h"
#include "support/ShownClient.h"
#include "support/SwayHeadless.h"
#include "support/WlClientPattern.h"
#include "support/WlrSharing.h"

namespace {

using wlrtest::Clock;
using wlrtest::kPassword;

constexpr int kW = 1024, kH = 768;

using wlrtest::ShownClient;

// Viewer pixels that differ from want(x, y).
template <typename Want>
long differing(const wlrtest::Viewer& v, Want want) {
  long n = 0;
  for (int y = 0; y < v.c.fbHeight; y++)
    for (int x = 0; x < v.c.fbWidth; x++)
      n += v.rgb(x, y) != want(x, y);
  return n;
}

struct Shared {
  zeltest::SwayHeadless sway;
  std::unique_ptr<ShownClient> client;
  std::unique_ptr<wlrtest::SharingServer> server;
};

#define START_SHARING(s)                                                         \
  if (!(s).sway.ok()) ZEL_SKIP_MISSING() << (s).sway.why();                      \
  if (access("/usr/bin/grim", X_OK) != 0) ZEL_SKIP_MISSING() << "grim is missing"; \
  (s).client = std::make_unique<ShownClient>((s).sway);                          \
  ASSERT_TRUE((s).client->waitShown()) << (s).client->out();                     \
  (s).server = std::make_unique<wlrtest::SharingServer>((s).sway);               \
  if (!(s).server->why().empty()) ZEL_SKIP_MISSING() << (s).server->why();       \
  ASSERT_TRUE((s).server->started());                                            \
  ASSERT_TRUE((s).server->logged("SDesktopAgent: agent connected")) << (s).server->err()

// What the viewer sees is what the compositor shows, pixel for pixel (the
// pointer included, which the frames carry), as grim sees it.
TEST(SharedWlrDesktop, AViewerSeesTheOutputAsTheCompositorShowsIt) {
  Shared s;
  START_SHARING(s);
  wlrtest::Viewer v(s.server->port());
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
    v.init();
    ASSERT_TRUE(v.until([&] { return v.c.fbWidth == kW && v.c.fbHeight == kH; }, 20))
        << v.c.fbWidth << "x" << v.c.fbHeight << "\n"
        << s.server->err();
    int w = 0, h = 0;
    std::vector<uint32_t> shot;
    long diff = -1;
    EXPECT_TRUE(v.until(
        [&] {
          shot = wlrtest::grimPixels(s.sway, &w, &h);
          if (w != kW || h != kH) return false;
          diff = differing(v, [&](int x, int y) { return shot[size_t(y) * kW + x]; });
          return diff == 0;
        },
        20))
        << diff << " pixels differ from grim's\n"
        << s.server->err();
    // And that is the client's picture, but where the pointer is.
    long notPattern = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        notPattern += shot[size_t(y) * kW + x] != zeltest::wlPatternPixel(x, y);
    EXPECT_LT(notPattern, 64 * 64);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive());
  const int status = s.server->stop(SIGTERM);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The compositor killed: the agent ends, the viewer stays and gets the
// failure screen (black, with a text in the bitmap font); the server starts
// the agent again 5 s later, and once the compositor is back so is the
// picture.
TEST(SharedWlrDesktop, ACompositorGoneGivesTheFailureScreenThenComesBack) {
  Shared s;
  START_SHARING(s);
  wlrtest::Viewer v(s.server->port(), 120);
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
    v.init();
    auto pattern = [&] {
      return v.c.fbWidth == kW && v.c.fbHeight == kH &&
             differing(v, zeltest::wlPatternPixel) < 64 * 64;
    };
    ASSERT_TRUE(v.until(pattern, 20)) << s.server->err();
    const pid_t agent = s.server->agent();
    ASSERT_GT(agent, 0) << s.server->err();
    const size_t logFrom = s.server->err().size();
    s.client.reset();
    s.sway.kill9();

    size_t black = 0;
    auto failureScreen = [&] {
      black = 0;
      const size_t pixels = size_t(v.c.fbWidth) * size_t(v.c.fbHeight);
      for (int y = 0; y < v.c.fbHeight; y++)
        for (int x = 0; x < v.c.fbWidth; x++)
          black += v.rgb(x, y) == 0;
      return pixels > 0 && black > pixels * 9 / 10 && black < pixels;
    };
    EXPECT_TRUE(v.until(failureScreen, 20)) << black << " black pixels\n" << s.server->err();
    EXPECT_TRUE(s.server->logged("lost the connection to the compositor", 10, logFrom))
        << s.server->err().substr(logFrom);
    EXPECT_TRUE(s.server->alive());

    // The compositor back in the same session: the next agent shares it.
    ASSERT_TRUE(s.sway.restart()) << s.sway.why();
    s.client = std::make_unique<ShownClient>(s.sway);
    ASSERT_TRUE(s.client->waitShown()) << s.client->out();
    const auto restartFrom = Clock::now();
    pid_t again = -1;
    while (Clock::now() - restartFrom < std::chrono::seconds(30)) {
      again = s.server->agent(1);
      if (again > 0 && again != agent) break;
      v.refresh();
    }
    EXPECT_GT(again, 0);
    EXPECT_NE(again, agent);
    EXPECT_TRUE(v.until(pattern, 40)) << s.server->err();
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive());
}

}  // namespace

namespace {

using programtest::readmeBlock;

// The README's command for a wlroots desktop, pasted into bash inside the
// session as a newcomer would (the stored password made as the section
// before says; the program's path and port replaced by the test's, nothing
// beside the server but its agent): a viewer gets in with the README's
// password and sees the output.
TEST(SharedWlrDesktop, TheReadmeCommandSharesTheOutput) {
  const std::string readme = wlrtest::readFile(ZEL_README);
  const std::string stored = readmeBlock(readme, "## Sharing an existing display");
  std::string script = readmeBlock(readme, "## Sharing a wlroots desktop");
  ASSERT_NE(script, "");
  const size_t quoted = stored.find("printf '%s' '");
  ASSERT_NE(quoted, std::string::npos) << stored;
  const size_t from = quoted + strlen("printf '%s' '");
  const std::string password = stored.substr(from, stored.find('\'', from) - from);
  // The password lines: up to the command that runs the server.
  script = stored.substr(0, stored.find("DISPLAY=")) + script;

  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  if (system("command -v openssl >/dev/null 2>&1") != 0)
    ZEL_SKIP_MISSING() << "openssl is not installed";
  ShownClient client(sway);
  ASSERT_TRUE(client.waitShown()) << client.out();
  zeltest::TempDir home("zel-readme-wlr");
  const std::string program = home / "zelserver-x11";
  ASSERT_EQ(link(ZEL_SERVER_PROGRAM, program.c_str()), 0) << strerror(errno);
  ASSERT_EQ(symlink(ZEL_AGENT_WLR, (home / "zelagent-wlr").c_str()), 0);
  const int port = wlrtest::freePort();
  const std::pair<std::string, std::string> replaced[] = {
      {"build/release/apps/zelserver-x11/zelserver-x11", program},
      {"RfbPort=5900", "RfbPort=" + std::to_string(port)},
  };
  for (const auto& [was, now] : replaced) {
    const size_t at = script.find(was);
    ASSERT_NE(at, std::string::npos) << was << " not in\n" << script;
    script.replace(at, was.size(), now);
  }
  const std::string errPath = home / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!zeltest::hideMachineConfig()) _exit(126);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    dup2(err, 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sway.runtimeDir().c_str(), 1);
    setenv("WAYLAND_DISPLAY", sway.display().c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("DISPLAY");
    // exec: the server is bash's child no more, so the signal below ends it.
    const std::string last = "exec " + script.substr(script.find(program));
    const std::string all = script.substr(0, script.find(program)) + last;
    execl("/bin/bash", "bash", "-c", all.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  {
    wlrtest::Viewer v(port);
    try {
      ASSERT_EQ(v.handshake(password), "") << wlrtest::readFile(errPath);
      v.init();
      EXPECT_TRUE(v.until(
          [&] {
            return v.c.fbWidth == kW && v.c.fbHeight == kH &&
                   differing(v, zeltest::wlPatternPixel) < 64 * 64;
          },
          30))
          << wlrtest::readFile(errPath);
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << wlrtest::readFile(errPath);
    }
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
