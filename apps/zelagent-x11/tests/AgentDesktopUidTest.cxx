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
#include "ScopedAccount.h"
#include "Skip.h"
#include "XvfbDisplay.h"

// Last: Xlib's macros (None, Bool ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The setpriv command lines below spell the same number out, so they have to change with it.
constexpr int kNobody = 65534;

// The name goes into a shell command unquoted, so pass plain program names only.
bool haveTool(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether a top-level window carries _NET_WM_PID: the xterm is up.
bool someWindowHasPid(Display* d) {
  // Looks at direct children of the root window only.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
  bool found = false;
  // Passing False creates the atom if no client has yet, so the request below never carries None.
  const Atom pid = XInternAtom(d, "_NET_WM_PID", False);
  for (unsigned i = 0; i < n && !found; i++) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for a single item of type CARDINAL. A window without the property, or with another
    // type, still gives Success but a count of 0, hence the second condition.
    if (XGetWindowProperty(d, children[i], pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        count == 1)
      found = true;
    // Xlib can hand back a buffer even when no items were read, so it is freed whatever the count.
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

TEST(AgentDesktopUid, RootsAgentReportsTheUserOfTheWindowsAndNotAFalseProperty) {
  // Only root can start the xterm under another uid through setpriv.
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  if (!haveTool("setpriv") || !haveTool("xterm") || !haveTool("xprop"))
    ZEL_SKIP_MISSING() << "needs setpriv, xterm and xprop";
  zeltest::XvfbDisplay x{{.width = 320, .height = 240, .depth = 24, .args = {}}};
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  // The test passes this path to the xterm alone, so finding it in the agent's message shows that
  // it was taken from that user's session.
  const std::string xauthority = "/tmp/zel-agent-uid-xauth";
  const pid_t term = fork();
  if (term == 0) {
    // setpriv and env each replace themselves with the next program, so term is the pid of the
    // xterm itself and the kill at the end reaches it. With env -i the xterm sees just the four
    // variables listed.
    execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i",
           ("DISPLAY=" + x.display()).c_str(), ("XAUTHORITY=" + xauthority).c_str(), "HOME=/tmp",
           "PATH=/usr/bin:/bin", "xterm", "-e", "sleep", "60", (char*)nullptr);
    // Reached only if setpriv cannot be started. _exit skips the exit handlers and buffers copied
    // from the test process.
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!someWindowHasPid(d) && std::chrono::steady_clock::now() < until)
    usleep(20000);
  EXPECT_TRUE(someWindowHasPid(d)) << "the xterm did not come up";

  {
    // The inner block ends the agent while the xterm and the display still exist, so their going
    // cannot disturb what is checked.
    agenttest::AgentTestServer agent(x.display());
    int at = agent.waitFor<agent::AgentDesktopUidChanged>();
    ASSERT_GE(at, 0) << agent.stderrText() << agent.logText();
    EXPECT_EQ(agent.msgAt<agent::AgentDesktopUidChanged>(at).uid, kNobody);
    EXPECT_EQ(agent.msgAt<agent::AgentDesktopUidChanged>(at).xauthority, xauthority);
    agent.runUntil([&] { return agent.logged("Desktop user is 65534"); }, 5000);
    EXPECT_TRUE(agent.logged("Desktop user is 65534")) << agent.logText();

    // The user names root as the desktop's owner: checked, not believed.
    EXPECT_EQ(system(("setpriv --reuid=65534 --regid=65534 --clear-groups xprop -display " +
                      x.display() + " -root -f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID 0")
                         .c_str()),
              0);
    agent.runUntil([&] { return agent.logged("Ignoring ZEL_DESKTOP_UID 0"); }, 5000);
    EXPECT_TRUE(agent.logged("Ignoring ZEL_DESKTOP_UID 0")) << agent.logText();
    // Searches only after the first announcement and expects a negative index: within 1.5 seconds
    // no second owner may be announced.
    EXPECT_LT(agent.waitFor<agent::AgentDesktopUidChanged>(size_t(at) + 1, 1500), 0);
  }
  kill(term, SIGTERM);
  waitpid(term, nullptr, 0);
  XCloseDisplay(d);
}

// Another local account with a client on the display names itself as the
// desktop's owner: the windows are the first account's, so the claim is
// ignored; the same claim by that first account is believed.
TEST(AgentDesktopUid, AnotherAccountsClaimIsIgnored) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  if (!haveTool("setpriv") || !haveTool("xterm") || !haveTool("xprop"))
    ZEL_SKIP_MISSING() << "needs setpriv, xterm and xprop";
  // Declared before the display, so the accounts are removed after Xvfb has ended.
  zeltest::ScopedAccount owner("zelduo"), other("zeldux");
  if (!owner.ok() || !other.ok()) ZEL_SKIP_MISSING() << "no test accounts (needs useradd)";
  zeltest::XvfbDisplay x{{.width = 320, .height = 240, .depth = 24, .args = {}}};
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  // Builds a shell command line; the command is appended unquoted, so it may carry redirections
  // such as the one for the spy.
  auto as = [&](const zeltest::ScopedAccount& a, const std::string& command) {
    return "setpriv --reuid=" + std::to_string(a.uid()) + " --regid=" + std::to_string(a.gid()) +
           " --clear-groups env -i DISPLAY=" + x.display() + " HOME=/tmp PATH=/usr/bin:/bin " +
           command;
  };
  auto start = [&](const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Gives the client a process group of its own, numbered by its pid, so that the signals to
      // -term and -spy below reach the group and not the test.
      setpgid(0, 0);
      // With exec the shell becomes the client, so waitpid on this pid tells whether the client
      // itself is still running.
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), (char*)nullptr);
      _exit(127);
    }
    return pid;
  };
  const pid_t term = start(as(owner, "xterm -e sleep 60"));
  // The other account's client stays connected, and owns no window.
  const pid_t spy = start(as(other, "xprop -spy -root >/dev/null"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!someWindowHasPid(d) && std::chrono::steady_clock::now() < until)
    usleep(20000);
  EXPECT_TRUE(someWindowHasPid(d)) << "the xterm did not come up";

  {
    agenttest::AgentTestServer agent(x.display());
    int at = agent.waitFor<agent::AgentDesktopUidChanged>();
    ASSERT_GE(at, 0) << agent.stderrText() << agent.logText();
    // The starting point for both cases: the owner comes from the windows, before any property has
    // been set.
    EXPECT_EQ(agent.msgAt<agent::AgentDesktopUidChanged>(at).uid, int(owner.uid()));

    struct Case {
      const zeltest::ScopedAccount& claimer;
      bool believed;
    };
    // The false claim goes first; the true one then replaces it in the same root property.
    for (const Case& c : {Case{other, false}, Case{owner, true}}) {
      const std::string uid = std::to_string(c.claimer.uid());
      SCOPED_TRACE(uid);
      EXPECT_EQ(
          system(as(c.claimer, "xprop -root -f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID " + uid)
                     .c_str()),
          0);
      // The uid is part of the text, so the line logged for the first case cannot be mistaken for
      // one about the second.
      const std::string ignored =
          "Ignoring ZEL_DESKTOP_UID " + uid + ": the session shows another user";
      // For the believed claim the line must not appear, so the whole 3 seconds are spent waiting.
      // For the ignored one the wait ends as soon as the line is there, with 10 seconds as the
      // limit.
      agent.runUntil([&] { return agent.logged(ignored.c_str()); }, c.believed ? 3000 : 10000);
      EXPECT_EQ(agent.logged(ignored.c_str()), !c.believed) << agent.logText();
      // With WNOHANG, 0 means still running. Had the spy gone, the display would no longer have a
      // lasting client of the second account and the case would prove less.
      ASSERT_EQ(waitpid(spy, nullptr, WNOHANG), 0) << "the other account's client left";
      // The owner stays the first account's either way.
      EXPECT_LT(agent.waitFor<agent::AgentDesktopUidChanged>(size_t(at) + 1, 1500), 0);
    }
  }
  kill(-term, SIGTERM);
  kill(-spy, SIGTERM);
  waitpid(term, nullptr, 0);
  waitpid(spy, nullptr, 0);
  XCloseDisplay(d);
}

}  // namespace
