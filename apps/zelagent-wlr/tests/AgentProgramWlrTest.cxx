// The zelagent-wlr program as the server runs it, on a headless sway: its
// first messages, the output captured into the shared segment, the edge
// cases of its start-up and its end when the compositor goes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "AgentTestServer.h"
#include "ScopedEnv.h"
#include "Skip.h"
#include "TempDir.h"
#include "support/GrimShot.h"
#include "support/ShownClient.h"
#include "support/SwayHeadless.h"
#include "support/WlClientPattern.h"

namespace {

using Clock = std::chrono::steady_clock;

// The agent's standard error and log lines join a failing test's output.
class WlrAgent : public agenttest::AgentTestServer {
 public:
  WlrAgent(const zeltest::SwayHeadless& sway, const std::vector<std::string>& params = {},
           const char* mode = "user")
      : WlrAgent(Env(sway), params, mode) {}
  ~WlrAgent() override {
    if (::testing::Test::HasFailure()) {
      closeChannel();
      waitExit(3000);
      ADD_FAILURE() << "agent stderr:\n" << stderrText() << "\nagent log:\n" << logText();
    }
  }

 private:
  // The compositor's variables are in place while the agent is forked.
  struct Env {
    explicit Env(const zeltest::SwayHeadless& sway)
        : runtime("XDG_RUNTIME_DIR", sway.runtimeDir().c_str()),
          display("WAYLAND_DISPLAY", sway.display().c_str()) {}
    zeltest::ScopedEnv runtime, display;
  };
  WlrAgent(const Env&, const std::vector<std::string>& params, const char* mode)
      : agenttest::AgentTestServer(Program{ZEL_AGENT_WLR, "zelagent-wlr", mode}, "", params) {}
};

using wlrtest::ShownClient;

// A pixel of the agent's frame buffer as 0x00RRGGBB, by its pixel format.
uint32_t rgbAt(const WlrAgent& agent, int x, int y) {
  const rfb::PixelFormat& pf = agent.pixelBuffer().pf;
  const uint32_t v = agent.pixel(x, y);
  return ((v >> pf.redShift) & 0xff) << 16 | ((v >> pf.greenShift) & 0xff) << 8 |
         ((v >> pf.blueShift) & 0xff);
}

// Frame-buffer pixels that differ from want(x, y), outside the pointer:
// the frames have it drawn in (the viewers see it where it is), wherever
// the compositor put it. Differences that do not fit in one cursor-sized
// box all count.
template <typename Want>
long differing(const WlrAgent& agent, int width, int height, Want want) {
  long n = 0;
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      if (rgbAt(agent, x, y) == want(x, y)) continue;
      n++;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  constexpr int kCursorBox = 64;
  if (n > 0 && x1 - x0 < kCursorBox && y1 - y0 < kCursorBox) return 0;
  return n;
}

// Every differing pixel, the pointer included.
template <typename Want>
long differingAll(const WlrAgent& agent, int width, int height, Want want) {
  long n = 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      n += rgbAt(agent, x, y) != want(x, y);
  return n;
}

bool haveClientTools() {
  return access("/usr/bin/grim", X_OK) == 0;
}

TEST(WlrAgentProgram, FirstMessagesAreInitAndTheOutput) {
  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  const auto t0 = Clock::now();
  WlrAgent agent(sway);
  ASSERT_TRUE(agent.runUntil([&] { return agent.got().size() >= 2; }, 5000));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  ASSERT_TRUE(std::holds_alternative<agent::AgentInit>(agent.got()[0]));
  EXPECT_NO_THROW(
      agent::checkAgentProtocolValue(std::get<agent::AgentInit>(agent.got()[0]).protocolValue));
  ASSERT_TRUE(std::holds_alternative<agent::AgentInitRectAndPf>(agent.got()[1]));
  const auto& init = std::get<agent::AgentInitRectAndPf>(agent.got()[1]);
  EXPECT_EQ(init.rect, rfb::Rect(0, 0, 1024, 768));
  EXPECT_EQ(init.pf.bpp, 32);
  EXPECT_TRUE(init.pf.trueColour);
}

// The compositor writes straight into the segment the server maps: after
// an update the segment shows what the client draws, pixel for pixel as
// the compositor's own screenshot shows it.
TEST(WlrAgentProgram, TheSegmentHoldsTheOutputAsGrimSeesIt) {
  if (!haveClientTools()) ZEL_SKIP_MISSING() << "grim is missing";
  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  ShownClient client(sway);
  ASSERT_TRUE(client.waitShown()) << client.out();
  WlrAgent agent(sway);
  ASSERT_TRUE(agent.startDesktop());
  ASSERT_EQ(agent.pixelBuffer().rect, rfb::Rect(0, 0, 1024, 768));
  ASSERT_EQ(agent.pixelBuffer().pf.bpp, 32);
  EXPECT_GE(agent.pixelBuffer().stride, 1024u);

  long diff = -1;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (diff != 0 && Clock::now() < until) {
    const agent::AgentFbUpdate* up = agent.requestUpdate();
    ASSERT_TRUE(up);
    // No damage tracking: every update is the whole frame.
    EXPECT_TRUE(up->changed.equals(rfb::Region(rfb::Rect(0, 0, 1024, 768))));
    diff = differing(agent, 1024, 768, zeltest::wlPatternPixel);
  }
  EXPECT_EQ(diff, 0) << "pixels differing from the pattern";

  int w = 0, h = 0;
  const std::vector<uint32_t> shot = wlrtest::grimPixels(sway, &w, &h);
  ASSERT_EQ(w, 1024);
  ASSERT_EQ(h, 768);
  EXPECT_EQ(differingAll(agent, w, h, [&](int x, int y) { return shot[size_t(y) * w + x]; }), 0);
}

// A frame is reported changed only once the compositor has finished it:
// every update, even right after a new picture, shows one whole picture.
TEST(WlrAgentProgram, UpdatesFollowTheOutput) {
  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  auto client = std::make_unique<ShownClient>(sway, "solid:204060");
  ASSERT_TRUE(client->waitShown()) << client->out();
  WlrAgent agent(sway);
  ASSERT_TRUE(agent.startDesktop());
  auto solid = [](uint32_t c) { return [c](int, int) { return c; }; };
  long diff = -1;
  for (int i = 0; i < 100 && diff != 0; i++) {
    ASSERT_TRUE(agent.requestUpdate());
    diff = differing(agent, 1024, 768, solid(0x204060));
  }
  EXPECT_EQ(diff, 0);
  client = std::make_unique<ShownClient>(sway, "solid:ff8000");
  ASSERT_TRUE(client->waitShown()) << client->out();
  diff = -1;
  for (int i = 0; i < 100 && diff != 0; i++) {
    ASSERT_TRUE(agent.requestUpdate());
    diff = differing(agent, 1024, 768, solid(0xff8000));
  }
  EXPECT_EQ(diff, 0);
}

struct ExitCase {
  const char* name;
  int outputs;
  const char* text;
};
const ExitCase kStartFailures[] = {
    {"no output", 0, "No output available"},
};

TEST(WlrAgentProgram, StartUpFailuresEndWithStatusOne) {
  for (const auto& c : kStartFailures) {
    SCOPED_TRACE(c.name);
    zeltest::SwayOptions options;
    options.outputs = c.outputs;
    zeltest::SwayHeadless sway(options);
    if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
    WlrAgent agent(sway);
    EXPECT_EQ(agent.waitExit(10000), 1);
    EXPECT_NE(agent.stderrText().find(c.text), std::string::npos) << agent.stderrText();
  }
  // No compositor at all.
  zeltest::TempDir empty("zel-noway");
  zeltest::ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().c_str());
  zeltest::ScopedEnv display("WAYLAND_DISPLAY", "wayland-5");
  agenttest::AgentTestServer agent({ZEL_AGENT_WLR, "zelagent-wlr"}, "");
  EXPECT_EQ(agent.waitExit(10000), 1);
  EXPECT_NE(agent.stderrText().find("cannot connect to Wayland display \"wayland-5\""),
            std::string::npos)
      << agent.stderrText();
}

// The compositor gone: the agent tells the server why (the server shows it)
// and ends with 1, so that the server starts another.
TEST(WlrAgentProgram, ACompositorGoneEndsTheAgentWithOne) {
  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  WlrAgent agent(sway);
  ASSERT_TRUE(agent.startDesktop());
  ASSERT_TRUE(agent.requestUpdate());
  const size_t from = agent.got().size();
  sway.kill9();
  EXPECT_EQ(agent.waitExit(10000), 1);
  EXPECT_GE(agent.waitFor<agent::AgentDesktopFailure>(from, 2000), 0) << agent.logText();
  EXPECT_TRUE(agent.logged("lost the connection to the compositor")) << agent.logText();
}

TEST(WlrAgentProgram, ClosingTheServerEndOrASignalEndsTheAgentWithZero) {
  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  for (int sig : {0, SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    WlrAgent agent(sway);
    ASSERT_TRUE(agent.startDesktop());
    if (sig)
      kill(agent.pid(), sig);
    else
      agent.closeChannel();
    EXPECT_EQ(agent.waitExit(10000), 0);
  }
}

// In user mode the agent serves the session it was started in: it never
// looks for another one in the X socket folder, and never reports whose
// desktop it is.
TEST(WlrAgentProgram, UserModeNeitherSearchesTheSessionNorReportsTheUser) {
  if (access("/usr/bin/strace", X_OK) != 0) ZEL_SKIP_MISSING() << "strace is missing";
  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  zeltest::TempDir dir("zel-trace");
  const std::string trace = dir / "trace";
  // strace runs the agent itself, with the agent's own name as argv[0]. The
  // leak check cannot run under a tracer.
  const std::string wrapper = dir / "zelagent-wlr";
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec /usr/bin/strace -f -qq -e trace=%file,connect -o '" << trace << "' '"
      << ZEL_AGENT_WLR << "' \"$@\"\n";
  }
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  zeltest::ScopedEnv runtime("XDG_RUNTIME_DIR", sway.runtimeDir().c_str());
  zeltest::ScopedEnv display("WAYLAND_DISPLAY", sway.display().c_str());
  {
    agenttest::AgentTestServer agent({wrapper, "zelagent-wlr"}, "");
    ASSERT_TRUE(agent.startDesktop(20000)) << agent.stderrText();
    // Past the desktop-user watch's first turn in a service-mode agent.
    agent.runUntil([] { return false; }, 2500);
    for (const auto& m : agent.got())
      EXPECT_FALSE(std::holds_alternative<agent::AgentDesktopUidChanged>(m));
    agent.closeChannel();
    EXPECT_EQ(agent.waitExit(10000), 0) << agent.stderrText();
  }
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_NE(text.str().find(sway.display()), std::string::npos) << "trace saw nothing";
  EXPECT_EQ(text.str().find(".X11-unix"), std::string::npos);
}

}  // namespace

namespace {

// The output changes size after start: the server gets a new buffer over a
// new segment of the new size, and the frames follow.
TEST(WlrAgentProgram, ANewOutputSizeHandsOverANewBuffer) {
  zeltest::SwayHeadless sway;
  if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
  ShownClient client(sway, "solid:3070a0");
  ASSERT_TRUE(client.waitShown()) << client.out();
  WlrAgent agent(sway);
  ASSERT_TRUE(agent.startDesktop());
  ASSERT_EQ(agent.pixelBuffer().rect, rfb::Rect(0, 0, 1024, 768));
  ASSERT_EQ(sway.command("output HEADLESS-1 resolution 800x600"), 0);
  const size_t from = agent.got().size();
  int announced = -1;
  for (int i = 0; i < 50 && announced < 0; i++) {
    ASSERT_TRUE(agent.requestUpdate());
    announced = agent.waitFor<agent::AgentSetPixelBuffer>(from, 0);
  }
  ASSERT_GE(announced, 0) << "no new buffer";
  const auto& pb = agent.msgAt<agent::AgentSetPixelBuffer>(announced);
  EXPECT_EQ(pb.rect, rfb::Rect(0, 0, 800, 600));
  EXPECT_TRUE(pb.newSegment);
  EXPECT_GE(pb.stride, 800u);
  // The update after it covers the new frame.
  const agent::AgentFbUpdate* up = agent.requestUpdate();
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->changed.equals(rfb::Region(rfb::Rect(0, 0, 800, 600))));
}

}  // namespace
