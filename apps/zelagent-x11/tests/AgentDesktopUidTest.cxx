// The agent run as root tells its server whose desktop it serves: a real
// xterm of uid 65534 on Debian's Xvfb, and a false ZEL_DESKTOP_UID written
// by that user's xprop.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "AgentTestServer.h"
#include "Skip.h"
#include "XvfbDisplay.h"

// Last: Xlib's macros (None, Bool ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr int kNobody = 65534;

bool haveTool(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether a top-level window carries _NET_WM_PID: the xterm is up.
bool someWindowHasPid(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
  bool found = false;
  const Atom pid = XInternAtom(d, "_NET_WM_PID", False);
  for (unsigned i = 0; i < n && !found; i++) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        count == 1)
      found = true;
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

TEST(AgentDesktopUid, RootsAgentReportsTheUserOfTheWindowsAndNotAFalseProperty) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  if (!haveTool("setpriv") || !haveTool("xterm") || !haveTool("xprop"))
    ZEL_SKIP_MISSING() << "needs setpriv, xterm and xprop";
  zeltest::XvfbDisplay x{{.width = 320, .height = 240, .depth = 24, .args = {}}};
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  const std::string xauthority = "/tmp/zel-agent-uid-xauth";
  const pid_t term = fork();
  if (term == 0) {
    execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i",
           ("DISPLAY=" + x.display()).c_str(), ("XAUTHORITY=" + xauthority).c_str(), "HOME=/tmp",
           "PATH=/usr/bin:/bin", "xterm", "-e", "sleep", "60", (char*)nullptr);
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!someWindowHasPid(d) && std::chrono::steady_clock::now() < until)
    usleep(20000);
  EXPECT_TRUE(someWindowHasPid(d)) << "the xterm did not come up";

  {
    agenttest::AgentTestServer agent(x.display());
    int at = agent.waitFor<svr::AgentDesktopUidChanged>();
    ASSERT_GE(at, 0) << agent.stderrText() << agent.logText();
    EXPECT_EQ(agent.msgAt<svr::AgentDesktopUidChanged>(at).uid, kNobody);
    EXPECT_EQ(agent.msgAt<svr::AgentDesktopUidChanged>(at).xauthority, xauthority);
    agent.runUntil([&] { return agent.logged("Desktop user is 65534"); }, 5000);
    EXPECT_TRUE(agent.logged("Desktop user is 65534")) << agent.logText();

    // The user names root as the desktop's owner: checked, not believed.
    EXPECT_EQ(system(("setpriv --reuid=65534 --regid=65534 --clear-groups xprop -display " +
                      x.display() + " -root -f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID 0")
                         .c_str()),
              0);
    agent.runUntil([&] { return agent.logged("Ignoring ZEL_DESKTOP_UID 0"); }, 5000);
    EXPECT_TRUE(agent.logged("Ignoring ZEL_DESKTOP_UID 0")) << agent.logText();
    EXPECT_LT(agent.waitFor<svr::AgentDesktopUidChanged>(size_t(at) + 1, 1500), 0);
  }
  kill(term, SIGTERM);
  waitpid(term, nullptr, 0);
  XCloseDisplay(d);
}

}  // namespace
