// Display modes and monitors through the real agent program: resizing
// against Xzel-core, whose RandR can change the screen's size, monitors
// and the Monitor parameter against Xvfb.

// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "AgentTestServer.h"
#include "Skip.h"
#include "XvfbDisplay.h"

namespace {

using agenttest::AgentTestServer;

bool haveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Output of an X tool run against display.
std::string runX(const std::string& display, const std::string& cmd, int* status = nullptr) {
  const std::string all = "DISPLAY=" + display + " " + cmd + " 2>&1";
  FILE* p = popen(all.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// A Xzel-core on a free display (-displayfd), RandR sizes of its own.
class XzelScreen {
 public:
  explicit XzelScreen(const std::vector<std::string>& args) {
#ifdef XZEL_PROBE
    char tmpl[] = "/tmp/zel-dmode-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int err = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      setenv("HOME", dir_.c_str(), 1);
      setenv("XZEL_PROBE_PORT_FILE", (dir_ + "/port").c_str(), 1);
      std::vector<std::string> all = {XZEL_PROBE,  "-displayfd", std::to_string(fds[1]),
                                      "-nolisten", "tcp",        "StartUI=0"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string text;
    pollfd p = {fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && text.find('\n') == std::string::npos) {
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    close(fds[0]);
    if (text.find('\n') != std::string::npos) display_ = ":" + text.substr(0, text.find('\n'));
#else
    (void)args;
#endif
  }
  ~XzelScreen() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  bool ok() const {
    return !display_.empty();
  }
  const std::string& display() const {
    return display_;
  }

 private:
  std::string dir_, display_;
  pid_t pid_ = -1;
};

std::string currentSize(const std::string& display) {
  const std::string out = runX(display, "xrandr");
  const size_t at = out.find("current ");
  if (at == std::string::npos) return out;
  int w = 0, h = 0;
  if (sscanf(out.c_str() + at, "current %d x %d", &w, &h) != 2) return out;
  return std::to_string(w) + "x" + std::to_string(h);
}

// The mode the output shows now: xrandr marks it with '*'.
bool anOutputShowsAMode(const std::string& display) {
  return runX(display, "xrandr").find('*') != std::string::npos;
}

agent::AgentSetParams param(const char* name, const char* value) {
  return agent::AgentSetParams{{agent::AgentParamEntry{name, value, 50}}};
}

int count(const AgentTestServer& agent, size_t from, bool (*is)(const agent::FromAgentMsg&)) {
  int n = 0;
  for (size_t i = from; i < agent.got().size(); i++)
    n += is(agent.got()[i]);
  return n;
}

bool isModesUpdated(const agent::FromAgentMsg& m) {
  return std::holds_alternative<agent::AgentDisplayModesUpdated>(m);
}

#define NEED_XZEL(screen)                                                                       \
  if (!haveTool("xrandr")) ZEL_SKIP_MISSING() << "xrandr is not installed (x11-xserver-utils)"; \
  if (!(screen).ok()) ZEL_SKIP_MISSING() << "Xzel-core did not start"

// Sizes a viewer asks for: a new one gets its "_zel" mode and the screen
// takes it; the frame buffer follows. One past what the X server can show
// is refused with the screen and its monitor left as they were.
TEST(AgentDisplayMode, SetDisplayModeResizesTheScreenWithinItsRange) {
  // Xzel-core's RandR range: the sizes of its list, 640x480 to 1280x800.
  XzelScreen x({"-geometry", "1024x768", "RandR=1024x768,1280x800,800x600,640x480",
                "DynamicResolutionMaxSize=1600x900"});
  NEED_XZEL(x);
  AgentTestServer agent(x.display());
  const int supported = agent.waitFor<agent::AgentDisplayModesSupported>();
  ASSERT_GE(supported, 0) << agent.stderrText();
  EXPECT_TRUE(agent.msgAt<agent::AgentDisplayModesSupported>(supported).supported);
  ASSERT_TRUE(agent.startDesktop()) << agent.stderrText();
  EXPECT_EQ(agent.pixelBuffer().rect, rfb::Rect(0, 0, 1024, 768));

  struct Case {
    const char* what;
    int w, h;
    const char* expectSize;  // after the request
    const char* newMode;     // that xrandr lists afterwards, or null
  };
  const Case cases[] = {
      {"a listed size", 800, 600, "800x600", nullptr},
      {"a new size", 1100, 700, "1100x700", "1100x700_zel"},
      {"back to a listed size", 1024, 768, "1024x768", nullptr},
      {"wider than the X server allows", 1300, 768, "1024x768", nullptr},
      {"taller than the X server allows", 1024, 3000, "1024x768", nullptr},
      {"smaller than the X server allows", 600, 400, "1024x768", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = agent.got().size();
    agent.send(agent::AgentSetDisplayMode{c.w, c.h});
    const bool changes = std::string(c.expectSize) != currentSize(x.display());
    if (changes) {
      const int pb = agent.waitFor<agent::AgentSetPixelBuffer>(from);
      ASSERT_GE(pb, 0) << agent.logText();
      EXPECT_EQ(agent.msgAt<agent::AgentSetPixelBuffer>(pb).rect, rfb::Rect(0, 0, c.w, c.h));
    } else {
      // Let the agent handle it: a log line or nothing within a while.
      agent.runUntil([] { return false; }, 500);
    }
    EXPECT_EQ(currentSize(x.display()), c.expectSize) << agent.logText();
    EXPECT_TRUE(anOutputShowsAMode(x.display())) << runX(x.display(), "xrandr");
    if (c.newMode) {
      EXPECT_NE(runX(x.display(), "xrandr").find(c.newMode), std::string::npos);
    }
  }
  EXPECT_TRUE(agent.logged("Unable to set display mode to 1300x768")) << agent.logText();
  // Unused "_zel" modes go when the modes are next brought up to date.
  agent.send(param("RandR", "1280x720"));
  agent.runUntil(
      [&] { return runX(x.display(), "xrandr").find("1100x700_zel") == std::string::npos; }, 5000);
  const std::string modes = runX(x.display(), "xrandr");
  EXPECT_EQ(modes.find("1100x700_zel"), std::string::npos) << modes;
  EXPECT_NE(modes.find("1280x720_zel"), std::string::npos) << modes;
}

// The RandR parameter's sizes become "_zel" modes on every output; what
// is no size is ignored; dropped sizes lose their modes. (Xzel-core shows
// a size with a mode of its own, so no "_zel" mode is ever in use there.)
// "displayModesUpdated" goes once in the agent's life.
TEST(AgentDisplayMode, RandRParameterAddsAndRemovesZelModes) {
  XzelScreen x({"-geometry", "1024x768", "RandR=1024x768,800x600"});
  NEED_XZEL(x);
  AgentTestServer agent(x.display());
  ASSERT_GE(agent.waitFor<agent::AgentDisplayModesSupported>(), 0) << agent.stderrText();
  ASSERT_TRUE(agent.startDesktop()) << agent.stderrText();
  const size_t from = agent.got().size();

  agent.send(param("RandR", "1280x800,foo,900x700"));
  ASSERT_GE(agent.waitFor<agent::AgentDisplayModesUpdated>(from), 0) << agent.logText();
  std::string modes = runX(x.display(), "xrandr");
  EXPECT_NE(modes.find("1280x800_zel"), std::string::npos) << modes;
  EXPECT_NE(modes.find("900x700_zel"), std::string::npos) << modes;
  EXPECT_EQ(modes.find("foo"), std::string::npos) << modes;

  agent.send(param("RandR", "900x700"));
  agent.runUntil(
      [&] { return runX(x.display(), "xrandr").find("1280x800_zel") == std::string::npos; }, 5000);
  modes = runX(x.display(), "xrandr");
  EXPECT_EQ(modes.find("1280x800_zel"), std::string::npos) << modes;
  EXPECT_NE(modes.find("900x700_zel"), std::string::npos) << modes;
  EXPECT_EQ(count(agent, from, isModesUpdated), 1);
}

class AgentMonitorsOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  }
  zeltest::XvfbDisplay x{zeltest::XvfbOptions{320, 240, 24, {}}};
};

// One monitor, the whole screen, numbered 1; a Monitor rectangle chooses
// the captured area and is named in the report; one past the screen is
// cut to it.
TEST_F(AgentMonitorsOnXvfb, MonitorsAreReportedAndTheMonitorParameterChoosesTheArea) {
  struct Case {
    const char* what;
    const char* monitor;  // the parameter, or empty
    rfb::Rect area;
    const char* setting;  // in the report
  };
  const Case cases[] = {
      {"whole screen", "", rfb::Rect(0, 0, 320, 240), ""},
      {"a rectangle", "100x50 at 10,20", rfb::Rect(10, 20, 110, 70), "100x50 at 10,20"},
      {"edges", "0,0 to 160,120", rfb::Rect(0, 0, 160, 120), "0,0 to 160,120"},
      {"past the screen", "200x200 at 300,100", rfb::Rect(300, 100, 320, 240),
       "200x200 at 300,100"},
      {"the first monitor", "1", rfb::Rect(0, 0, 320, 240), "1"},
      {"an output's name in other case", "SCREEN", rfb::Rect(0, 0, 320, 240), "SCREEN"},
      {"no second monitor", "2", rfb::Rect(0, 0, 320, 240), ""},
      {"an unknown monitor", "HDMI-9", rfb::Rect(0, 0, 320, 240), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> params;
    if (*c.monitor) params.push_back(std::string("Monitor=") + c.monitor);
    AgentTestServer agent(x.display(), params);
    ASSERT_TRUE(agent.startDesktop()) << agent.stderrText();
    EXPECT_EQ(agent.pixelBuffer().rect, c.area);
    const int i = agent.waitFor<agent::AgentMonitorsUpdated>();
    ASSERT_GE(i, 0) << agent.logText();
    const agent::AgentMonitorsUpdated& m = agent.msgAt<agent::AgentMonitorsUpdated>(i);
    ASSERT_EQ(m.monitors.size(), 1u);
    EXPECT_TRUE(m.monitors[0].flag1);
    EXPECT_FALSE(m.monitors[0].flag2);
    EXPECT_TRUE(m.monitors[0].flag3);
    EXPECT_EQ(m.monitors[0].number, 24u);
    const uint32_t whole[4] = {0, 0, 320, 240};
    EXPECT_TRUE(std::equal(whole, whole + 4, m.monitors[0].area));
    EXPECT_EQ(m.monitors[0].id, "1");
    EXPECT_EQ(m.setting, c.setting);
    EXPECT_EQ(m.current, "");
  }
}

// A viewer's choice: a known monitor rebuilds the buffer and is named as
// the one in use; an unknown one changes nothing; none goes back.
TEST_F(AgentMonitorsOnXvfb, SetMonitorChoosesAKnownMonitorOnly) {
  AgentTestServer agent(x.display());
  ASSERT_TRUE(agent.startDesktop()) << agent.stderrText();
  ASSERT_GE(agent.waitFor<agent::AgentMonitorsUpdated>(), 0);

  size_t from = agent.got().size();
  agent.send(agent::AgentSetMonitor{"1"});
  int i = agent.waitFor<agent::AgentMonitorsUpdated>(from);
  ASSERT_GE(i, 0) << agent.logText();
  EXPECT_EQ(agent.msgAt<agent::AgentMonitorsUpdated>(i).current, "1");

  from = agent.got().size();
  agent.send(agent::AgentSetMonitor{"NOSUCH-1"});
  agent.send(agent::AgentSetMonitor{"1"});
  EXPECT_LT(agent.waitFor<agent::AgentMonitorsUpdated>(from, 1500), 0);
  EXPECT_TRUE(agent.logged("Invalid monitor selection: Monitor named 'NOSUCH-1' not found"))
      << agent.logText();

  from = agent.got().size();
  agent.send(agent::AgentSetMonitor{""});
  i = agent.waitFor<agent::AgentMonitorsUpdated>(from);
  ASSERT_GE(i, 0);
  EXPECT_EQ(agent.msgAt<agent::AgentMonitorsUpdated>(i).current, "");
}

// Without RandR: no display modes, names are ignored, and one monitor
// covering the screen is reported; a rectangle still chooses the area.
TEST(AgentMonitorsWithoutRandR, ModesAreUnsupportedAndRectanglesStillWork) {
  zeltest::XvfbDisplay x(zeltest::XvfbOptions{320, 240, 24, {"-extension", "RANDR"}});
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  AgentTestServer agent(x.display(), {"Monitor=100x50 at 10,20"});
  const int s = agent.waitFor<agent::AgentDisplayModesSupported>();
  ASSERT_GE(s, 0) << agent.stderrText();
  EXPECT_FALSE(agent.msgAt<agent::AgentDisplayModesSupported>(s).supported);
  ASSERT_TRUE(agent.startDesktop()) << agent.stderrText();
  EXPECT_EQ(agent.pixelBuffer().rect, rfb::Rect(10, 20, 110, 70));
  const int i = agent.waitFor<agent::AgentMonitorsUpdated>();
  ASSERT_GE(i, 0);
  ASSERT_EQ(agent.msgAt<agent::AgentMonitorsUpdated>(i).monitors.size(), 1u);
  const size_t from = agent.got().size();
  agent.send(agent::AgentSetMonitor{"1"});
  agent.send(agent::AgentSetDisplayMode{200, 100});
  EXPECT_LT(agent.waitFor<agent::AgentMonitorsUpdated>(from, 1000), 0);
  // The server, which shows a placeholder of the size asked for, gets the
  // same buffer back.
  const int pb = agent.waitFor<agent::AgentSetPixelBuffer>(from, 1000);
  ASSERT_GE(pb, 0);
  EXPECT_EQ(agent.msgAt<agent::AgentSetPixelBuffer>(pb).rect, rfb::Rect(10, 20, 110, 70));
  EXPECT_FALSE(agent.msgAt<agent::AgentSetPixelBuffer>(pb).newSegment);
  EXPECT_TRUE(agent.logged("XRandr disabled / not present - display mode setting disabled"))
      << agent.logText();
}

}  // namespace
