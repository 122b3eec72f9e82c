// The zelagent-x11 program as the server runs it: command line, first
// messages, capture of a real Xvfb, input, clipboard and its ways to end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "AgentTestServer.h"
#include "Skip.h"
#include "XvfbDisplay.h"

// Last: Xlib's macros (None, Bool ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// The agent's standard error and log lines join a failing test's output.
class AgentTestServer : public agenttest::AgentTestServer {
 public:
  using agenttest::AgentTestServer::AgentTestServer;
  ~AgentTestServer() override {
    if (::testing::Test::HasFailure()) {
      closeChannel();
      waitExit(3000);
      ADD_FAILURE() << "agent stderr:\n" << stderrText() << "\nagent log:\n" << logText();
    }
  }
};

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    s.append(buf, size_t(n));
  return s;
}

// Runs the program to its end with the arguments given after argv[0].
ProgramRun runProgram(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<std::string> all = {"zelagent-x11"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (std::string& s : all)
      cargs.push_back(s.data());
    cargs.push_back(nullptr);
    execv(ZEL_AGENT_X11, cargs.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ProgramRun r;
  // The XML is far below a pipe's buffer, so reading one after the other
  // cannot stall.
  r.out = readAll(out[0]);
  r.err = readAll(err[0]);
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(AgentProgram, RefusesToRunWithoutAMode) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"bogus"}, {"Service"}, {"-paramsxml"}, {"", "0"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "This program is not intended to be run directly.\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(AgentProgram, ParamsXmlListsTheParameters) {
  const ProgramRun r = runProgram({"user", "-paramsxml"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\"?>\n<config>\n", 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("</config>\n"), std::string::npos);
  // The agent's own parameters are there, the server's private one is not.
  for (const char* name : {"CaptureMethod", "EnableClipboard", "SendPrimary", "poll"})
    EXPECT_NE(r.out.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  EXPECT_EQ(r.out.find("\"ppmm\""), std::string::npos);
}

TEST(AgentProgram, BadChannelOrDisplayEndsWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* display;
    const char* error;
  };
  const Case cases[] = {
      {{"user"}, ":0", "Bad command-line: got <null> instead of pipe name"},
      {{"user", "-x"}, ":0", "Bad command-line: got -x instead of pipe name"},
      // Descriptor 0 of the child is the test's stdin: a channel it can open.
      {{"user", "0", "NoSuchParameterAtAll=1"}, ":0", "NoSuchParameterAtAll"},
      {{"user", "0"}, ":1999", "unable to open display \":1999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    setenv("DISPLAY", c.display, 1);
    const ProgramRun r = runProgram(c.args);
    unsetenv("DISPLAY");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

// An Xvfb and a client of it, for drawing and for reading the screen.
class AgentOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
    dpy = XOpenDisplay(x.display().c_str());
    ASSERT_TRUE(dpy);
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
  void fill(int x0, int y0, int w, int h, unsigned long pixel) {
    GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
    XSetForeground(dpy, gc, pixel);
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, x0, y0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    XFlush(dpy);
  }
  // Pixels of the shared frame buffer that differ from the root window's.
  int differingPixels(const AgentTestServer& agent) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(kWidth), unsigned(kHeight),
                            AllPlanes, ZPixmap);
    if (!img) return -1;
    int diff = 0;
    for (int yy = 0; yy < kHeight; yy++)
      for (int xx = 0; xx < kWidth; xx++)
        diff += ((XGetPixel(img, xx, yy) ^ agent.pixel(xx, yy)) & 0xffffff) != 0;
    XDestroyImage(img);
    return diff;
  }

  static constexpr int kWidth = 320, kHeight = 240;
  zeltest::XvfbDisplay x{{.width = kWidth, .height = kHeight, .depth = 24, .args = {}}};
  Display* dpy = nullptr;
};

TEST_F(AgentOnXvfb, FirstMessagesAreInitAndTheScreen) {
  AgentTestServer agent(x.display());
  // A generous deadline: the agent's start on a loaded machine is no measure.
  ASSERT_TRUE(agent.runUntil([&] { return agent.got().size() >= 2; }, 60000));
  ASSERT_TRUE(std::holds_alternative<agent::AgentInit>(agent.got()[0]));
  EXPECT_NO_THROW(
      agent::checkAgentProtocolValue(std::get<agent::AgentInit>(agent.got()[0]).protocolValue));
  ASSERT_TRUE(std::holds_alternative<agent::AgentInitRectAndPf>(agent.got()[1]));
  EXPECT_EQ(std::get<agent::AgentInitRectAndPf>(agent.got()[1]).rect,
            rfb::Rect(0, 0, kWidth, kHeight));
}

TEST_F(AgentOnXvfb, FrameBufferHoldsTheScreenAndFollowsDrawing) {
  fill(0, 0, kWidth, kHeight, 0x204060);
  fill(10, 20, 30, 40, 0xff8000);
  XSync(dpy, False);
  AgentTestServer agent(x.display());
  ASSERT_TRUE(agent.startDesktop());
  EXPECT_EQ(agent.pixelBuffer().rect, rfb::Rect(0, 0, kWidth, kHeight));
  ASSERT_EQ(agent.pixelBuffer().pf.bpp, 32);
  EXPECT_EQ(differingPixels(agent), 0);

  // A client draws; the next update covers the change and the segment
  // holds it.
  const rfb::Rect drawn(100, 50, 160, 90);
  fill(drawn.tl.x, drawn.tl.y, drawn.width(), drawn.height(), 0x00ff00);
  rfb::Region seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!rfb::Region(drawn).subtract(seen).isEmpty() && std::chrono::steady_clock::now() < until) {
    const agent::AgentFbUpdate* up = agent.requestUpdate();
    ASSERT_TRUE(up);
    seen = seen.unite(up->changed).unite(up->copied);
  }
  EXPECT_TRUE(rfb::Region(drawn).subtract(seen).isEmpty());
  EXPECT_EQ(agent.pixel(120, 70) & 0xffffff, 0x00ff00u);
  EXPECT_EQ(differingPixels(agent), 0);
}

// A change made as soon as the server holds the buffer must reach it too:
// the desktop watches damage from before its first grab.
TEST_F(AgentOnXvfb, DrawingRightAfterTheAnnouncementIsReported) {
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    AgentTestServer agent(x.display());
    ASSERT_TRUE(agent.startDesktop());
    const rfb::Rect drawn(10 * round, 10, 10 * round + 8, 18);
    fill(drawn.tl.x, drawn.tl.y, 8, 8, 0x123456u * unsigned(round + 1));
    rfb::Region seen;
    for (int i = 0; i < 5 && !rfb::Region(drawn).subtract(seen).isEmpty(); i++) {
      const agent::AgentFbUpdate* up = agent.requestUpdate(1000);
      if (!up) break;
      seen = seen.unite(up->changed).unite(up->copied);
    }
    EXPECT_TRUE(rfb::Region(drawn).subtract(seen).isEmpty());
  }
}

TEST_F(AgentOnXvfb, KeysReachAnXClient) {
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(dpy, w);
  XEvent ev;
  do
    XNextEvent(dpy, &ev);
  while (ev.type != MapNotify);
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);

  AgentTestServer agent(x.display());
  ASSERT_TRUE(agent.startDesktop());
  agent.send(agent::AgentKeyEvent{XK_b, true});
  agent.send(agent::AgentKeyEvent{XK_b, false});
  agent.runUntil([] { return false; }, 300);

  std::vector<std::pair<int, KeySym>> keys;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (keys.size() < 2 && std::chrono::steady_clock::now() < until) {
    if (!XPending(dpy)) {
      agent.runUntil([] { return false; }, 20);
      continue;
    }
    XNextEvent(dpy, &ev);
    if (ev.type == KeyPress || ev.type == KeyRelease)
      keys.emplace_back(ev.type, XLookupKeysym(&ev.xkey, 0));
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], std::make_pair(int(KeyPress), KeySym(XK_b)));
  EXPECT_EQ(keys[1], std::make_pair(int(KeyRelease), KeySym(XK_b)));
  XDestroyWindow(dpy, w);
}

// What xclip reads from the selection, "" when nothing.
std::string xclipOut(const std::string& display, const char* selection) {
  const std::string cmd =
      "DISPLAY=" + display + " xclip -o -selection " + selection + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    s.append(buf, n);
  pclose(f);
  return s;
}

TEST_F(AgentOnXvfb, ClipboardTextGoesBothWays) {
  if (access("/usr/bin/xclip", X_OK) != 0) ZEL_SKIP_MISSING() << "xclip is missing";
  AgentTestServer agent(x.display(), {"EnableClipboard=1"});
  ASSERT_TRUE(agent.startDesktop());

  // A viewer's text is what desktop programs paste, from either selection.
  agent.send(agent::AgentClientCutText{"from the viewer \xc3\xa9"});
  for (const char* selection : {"clipboard", "primary"}) {
    SCOPED_TRACE(selection);
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((got = xclipOut(x.display(), selection)) != "from the viewer \xc3\xa9" &&
           std::chrono::steady_clock::now() < until)
      agent.runUntil([] { return false; }, 50);
    EXPECT_EQ(got, "from the viewer \xc3\xa9");
  }

  // Text copied on the desktop reaches the server. xclip stays in the
  // background serving it until the display goes.
  const size_t from = agent.got().size();
  const std::string cmd = "printf 'copied on the desktop' | DISPLAY=" + x.display() +
                          " xclip -selection clipboard -i >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string text;
  agent.runUntil(
      [&] {
        for (size_t i = from; i < agent.got().size(); i++)
          if (const auto* m = std::get_if<agent::AgentServerCutText>(&agent.got()[i]))
            text = m->text;
        return text == "copied on the desktop";
      },
      10000);
  EXPECT_EQ(text, "copied on the desktop");
}

TEST_F(AgentOnXvfb, ClosingTheServerEndEndsTheAgentWithZero) {
  AgentTestServer agent(x.display());
  ASSERT_TRUE(agent.startDesktop());
  agent.closeChannel();
  EXPECT_EQ(agent.waitExit(10000), 0);
}

TEST_F(AgentOnXvfb, SigintOrSigtermEndsTheAgentWithZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    AgentTestServer agent(x.display());
    ASSERT_TRUE(agent.startDesktop());
    kill(agent.pid(), sig);
    EXPECT_EQ(agent.waitExit(10000), 0);
    EXPECT_TRUE(agent.isClosed() || agent.runUntil([&] { return agent.isClosed(); }, 2000));
  }
}

TEST_F(AgentOnXvfb, LosingTheDisplayEndsTheAgent) {
  AgentTestServer agent(x.display());
  ASSERT_TRUE(agent.startDesktop());
  XCloseDisplay(dpy);
  dpy = nullptr;
  kill(x.pid(), SIGKILL);
  // The agent cannot go on without its display: it says so to the server,
  // ends with 1 and the channel closes.
  const int failure = agent.waitFor<agent::AgentDesktopFailure>();
  ASSERT_GE(failure, 0);
  EXPECT_NE(agent.msgAt<agent::AgentDesktopFailure>(failure).message.find("lost the connection"),
            std::string::npos);
  EXPECT_TRUE(agent.runUntil([&] { return agent.isClosed(); }, 10000));
  EXPECT_EQ(agent.waitExit(10000), 1);
}

}  // namespace
