// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <map>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "FakeClock.h"
#include "SClipboardX11.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "XvfbDisplay.h"
#include "agent/AgentProtocol.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/utf8.h"
#include "tx/TXClipboardWindow.h"
#include "tx/TXDisplayManager.h"

namespace {

// Tests the agent's clipboard class on an Xvfb display, with xclip and xsel processes standing for
// the desktop's applications. In one direction a test calls setText and reads the result back
// through paste(); in the other, copy() makes a tool own a selection and the test looks at what
// the callback recorded in texts. The agent side runs in the test's own thread, so it advances
// only while runUntil or runFor pumps X and descriptor events. Tests of the 500 ms poll stop the
// clock before they create the clipboard object and then advance it by hand.
struct Server : agentx11::SClipboardX11::Callback {
  std::vector<std::string> texts;
  void clipboardChanged(uint32_t length, const char* text) override {
    texts.emplace_back(text, length);
  }
};

// The X server is shared by the whole suite while the other members are new for each test, so a
// selection or cut buffer left by one test can still be there when the next begins.
class SClipboardX11Test : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new zeltest::XvfbDisplay; }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    // Without a display dm_ stays null, so a test must pass NEED_DESKTOP before it calls start()
    // or any other helper.
    if (!xvfb_->ok()) return;
    for (const char* tool : {"/usr/bin/xclip", "/usr/bin/xsel"})
      if (access(tool, X_OK) != 0) missing_ = tool;
    dm_ = std::make_unique<tx::TXDisplayManager>(fdm_, xvfb_->display().c_str());
  }

  // Bounded by rounds and not by time, so it still ends under a stopped fake clock. The condition
  // is tested again after the X events, to avoid a needless wait for descriptors, and once more on
  // return, so it must bear being called after it has come true.
  bool runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); i++) {
      dm_->processPendingEvents();
      if (done()) break;
      fdm_.processEvents(10);
    }
    return done();
  }
  // Used mostly before checks that nothing was sent: it gives an unwanted text time to turn up.
  void runFor(int rounds = 30) {
    for (int i = 0; i < rounds; i++) {
      dm_->processPendingEvents();
      fdm_.processEvents(10);
    }
  }
  // The object keeps reporting to server_ and works on dm_, so it must be destroyed before the
  // fixture; a local variable of the test is.
  std::unique_ptr<agentx11::SClipboardX11> start(int pollMs = 0) {
    auto clip = std::make_unique<agentx11::SClipboardX11>(*dm_, &server_, pollMs);
    runFor(10);  // its first check
    return clip;
  }

  // A desktop application's paste: what it gets with these arguments.
  std::string paste(std::vector<std::string> args) {
    args.insert(args.begin(), "xclip");
    args.push_back("-o");
    zeltest::ClientProcess c(args, {{"DISPLAY", xvfb_->display()}});
    // The loop has to run while xclip waits: when the agent owns the selection, it is this thread
    // that answers the request, and a blocking wait would never end.
    EXPECT_TRUE(runUntil([&] { return c.poll(); })) << "xclip -o did not end";
    EXPECT_EQ(c.status(), 0);
    return c.out();
  }
  // A desktop application's copy; it serves until another owner comes.
  std::unique_ptr<zeltest::ClientProcess> copy(const std::string& tool, const char* selection,
                                               const std::string& text) {
    // An owner that has ended leaves the selection without one once the
    // server notices, and its window's id may come back as the next
    // owner's: wait for that first.
    Display* d = dm_->display();
    Atom sel = XInternAtom(d, selection == std::string("primary") ? "PRIMARY" : "CLIPBOARD", False);
    Window before = 0;
    runUntil([&] {
      before = XGetSelectionOwner(d, sel);
      auto it = owners_.find(before);
      // Three states are settled: no owner, a window dm_ knows, or a recorded window whose process
      // still exists. Signal 0 delivers nothing and only tests for the process. If a dead owner's
      // id were kept in before and the new tool's window got the same id, now != before below
      // would never hold.
      return before == 0 || dm_->findWindow(before) ||
             (it != owners_.end() && kill(it->second, 0) == 0);
    });
    std::vector<std::string> args;
    // Both -quiet and --nodetach keep the tool in the foreground, so the pid recorded below is
    // that of the process that serves the selection.
    if (tool == "xclip")
      args = {"xclip", "-quiet", "-selection", selection, "-i"};
    else
      args = {"xsel", "--nodetach", std::string("--") + selection, "--input"};
    auto c = std::make_unique<zeltest::ClientProcess>(
        args, std::vector<std::pair<std::string, std::string>>{{"DISPLAY", xvfb_->display()}},
        text);
    // Owned once the server names a new owner.
    Window now = 0;
    EXPECT_TRUE(runUntil([&] {
      now = XGetSelectionOwner(d, sel);
      return now != before && now != 0;
    })) << tool
        << " did not take " << selection;
    // A window id that comes back replaces its old entry, so the liveness test above asks about
    // the latest process.
    owners_[now] = c->pid();
    return c;
  }
  // Returns void because the ASSERT macros need it; a failure leaves this helper, not the calling
  // test.
  void storeCutBuffer(const std::string& bytes) {
    Display* other = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(other, nullptr);
    XStoreBytes(other, bytes.data(), int(bytes.size()));
    XSync(other, False);
    XCloseDisplay(other);
    // Still the old time although the store is complete: dm_ learns of the change when runUntil
    // processes its events.
    Time before = dm_->cutBufferTime();
    ASSERT_TRUE(runUntil([&] { return dm_->cutBufferTime() != before; }));
  }

  static zeltest::XvfbDisplay* xvfb_;
  // Null when both tools can be run; otherwise the path of the last one that cannot.
  const char* missing_ = nullptr;
  // Declared before dm_, which is built on it, so that it is destroyed after it.
  io::FdSelectManager fdm_{true};
  std::unique_ptr<tx::TXDisplayManager> dm_;
  Server server_;
  std::map<Window, pid_t> owners_;  // the desktop applications' windows that took a selection
};

zeltest::XvfbDisplay* SClipboardX11Test::xvfb_ = nullptr;

// The display is checked first because SetUp does not look for the tools without one. The last
// statement has no semicolon; the caller supplies it.
#define NEED_DESKTOP()                                  \
  if (!xvfb_->ok()) ZEL_SKIP_MISSING() << xvfb_->why(); \
  if (missing_) ZEL_SKIP_MISSING() << missing_ << " is missing (x11 clipboard tools)"

TEST_F(SClipboardX11Test, AViewersTextIsPastedOnTheDesktopAndStoredInTheCutBuffer) {
  NEED_DESKTOP();
  auto clip = start();
  std::string mib;
  // Numbered lines make a lost or swapped piece show up in the comparison, and whole lines are
  // added, so the end never splits the three-byte euro sign.
  for (int i = 0; mib.size() < (1u << 20); i++)
    mib += "line " + std::to_string(i) + " \xE2\x82\xAC\n";
  // A character outside Latin-1 becomes one question mark: the first row's 9 bytes of UTF-8 turn
  // into 6, with the two bytes of alpha giving a single "?".
  struct Case {
    const char* name;
    std::string utf8, latin1;
  } cases[] = {
      {"UTF-8", "gr\xC3\xBC\xC3\x9F \xCE\xB1", "gr\xFC\xDF ?"},
      {"Latin-1 only", "caf\xC3\xA9", "caf\xE9"},
      {"empty", "", ""},
      {"1 MiB", mib, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip->setText(uint32_t(c.utf8.size()), c.utf8.data());
    EXPECT_EQ(paste({"-selection", "clipboard"}), c.utf8);
    EXPECT_EQ(paste({"-selection", "primary"}), c.utf8);
    // The large row has no Latin-1 expectation, so it stops after the two UTF-8 pastes.
    if (c.utf8.size() > 1000) continue;
    EXPECT_EQ(paste({"-selection", "clipboard", "-t", "STRING"}), c.latin1);
    int n = 0;
    // An empty cut buffer gives a null pointer and a count of 0, which compares equal to the empty
    // row's text.
    char* bytes = XFetchBytes(dm_->display(), &n);
    EXPECT_EQ(std::string(bytes ? bytes : "", size_t(n)), c.latin1);
    if (bytes) XFree(bytes);
  }
  // Pasting the agent's own text sent nothing back.
  runFor();
  EXPECT_TRUE(server_.texts.empty());
}

TEST_F(SClipboardX11Test, DesktopCopiesReachTheServerOnlyWhileEnabled) {
  NEED_DESKTOP();
  auto clip = start();
  struct Case {
    const char* tool;
    const char* selection;
    bool enabled;
    const char* text;
  } cases[] = {
      {"xclip", "clipboard", true, "copied with xclip"},
      {"xsel", "clipboard", false, "copied while disabled"},
      {"xsel", "primary", true, "selected with xsel \xC3\xA9"},
      {"xclip", "primary", false, "selected while disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.selection);
    server_.texts.clear();
    clip->enable(c.enabled);
    // The tool must stay alive through the checks, since a selection's data is fetched from its
    // owner.
    auto app = copy(c.tool, c.selection, c.text);
    if (c.enabled) {
      EXPECT_TRUE(runUntil([&] { return !server_.texts.empty(); }));
      EXPECT_EQ(server_.texts, std::vector<std::string>{c.text});
    } else {
      runFor();
      EXPECT_TRUE(server_.texts.empty());
    }
  }
}

TEST_F(SClipboardX11Test, WhatWasThereAtStartWaitsForSomethingNewerAndTextsAreSentOnce) {
  NEED_DESKTOP();
  auto before = copy("xclip", "clipboard", "there before");
  zeltest::ScopedFakeClock clock;
  auto clip = start(500);
  clip->enable(true);
  // Two poll periods pass, and the text that was there before the start must not be sent in
  // either.
  clock.advanceMs(500);
  runFor();
  clock.advanceMs(500);
  runFor();
  EXPECT_TRUE(server_.texts.empty());
  auto same1 = copy("xsel", "clipboard", "twice");
  EXPECT_TRUE(runUntil([&] { return !server_.texts.empty(); }));
  // A new owner with the same text: neither the change of owner nor the poll after it may add a
  // second entry.
  auto same2 = copy("xclip", "clipboard", "twice");
  runFor();
  clock.advanceMs(500);
  runFor();
  EXPECT_EQ(server_.texts, std::vector<std::string>{"twice"});
}

TEST_F(SClipboardX11Test, WithSendPrimaryANewerPrimaryBeatsAnOlderClipboard) {
  NEED_DESKTOP();
  // Called so that the parameter exists when ScopedParam sets it by name.
  agentx11::SClipboardX11::sendPrimaryParam();
  struct Case {
    const char* sendPrimary;
    const char* older;  // CLIPBOARD's text
    const char* newer;  // PRIMARY's
    const char* expected;
  } cases[] = {{"1", "older clipboard", "newer primary", "newer primary"},
               {"0", "older clipboard 2", "newer primary 2", "older clipboard 2"}};
  Display* d = dm_->display();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sendPrimary);
    // The agent's first check asks the owners: one of the last case that
    // X still names would never answer, and on the stopped clock the
    // check would never give up on it.
    ASSERT_TRUE(runUntil([&] {
      return XGetSelectionOwner(d, XA_PRIMARY) == None && XGetSelectionOwner(d, clipboard) == None;
    }));
    zeltest::ScopedParam p("SendPrimary", c.sendPrimary);
    ASSERT_TRUE(p.ok());
    // The parameter and the clock come before clip, so they are in force when it is created and
    // outlive it.
    zeltest::ScopedFakeClock clock;
    server_.texts.clear();
    auto clip = start(500);
    // Copied while not monitored; only the poll looks.
    auto older = copy("xclip", "clipboard", c.older);
    // X timestamps count milliseconds, so the pause gives PRIMARY a distinctly later one. The fake
    // clock does not touch the X server's time.
    usleep(5000);
    auto newer = copy("xsel", "primary", c.newer);
    clip->enable(true);
    runFor(5);
    EXPECT_TRUE(server_.texts.empty());
    clock.advanceMs(500);
    EXPECT_TRUE(runUntil([&] { return !server_.texts.empty(); }));
    EXPECT_EQ(server_.texts, std::vector<std::string>{c.expected});
  }
}

TEST_F(SClipboardX11Test, ALongCutBufferIsCutToWhatTheAgentChannelCarries) {
  NEED_DESKTOP();
  tx::TXClipboardWindow::useCutBufferParam();
  zeltest::ScopedParam use("UseCutBuffer", "1");
  zeltest::ScopedFakeClock clock;
  auto clip = start(500);
  clip->enable(true);
  // 9 MiB of e-acute, 18 MiB as UTF-8.
  storeCutBuffer(std::string(9u << 20, '\xE9'));
  clock.advanceMs(500);
  ASSERT_TRUE(runUntil([&] { return !server_.texts.empty(); }));
  const std::string& t = server_.texts[0];
  // Each character here takes two bytes, so a valid text can fill the limit exactly only because
  // the limit is even.
  EXPECT_EQ(t.size(), size_t(agent::kAgentMaxCutText));
  EXPECT_TRUE(plat::isValidUtf8(t.data(), t.data() + t.size()));
}

TEST_F(SClipboardX11Test, ALargeDesktopClipboardArrivesAsEmptyText) {
  NEED_DESKTOP();
  auto clip = start();
  clip->enable(true);
  // With an ordinary text recorded first, the second entry can be put down to the large copy.
  auto small = copy("xclip", "clipboard", "small");
  ASSERT_TRUE(runUntil([&] { return server_.texts.size() == 1; }));
  // Large enough that the owner hands it over incrementally.
  auto large = copy("xclip", "clipboard", std::string(1u << 20, 'L'));
  ASSERT_TRUE(runUntil([&] { return server_.texts.size() == 2; }));
  EXPECT_EQ(server_.texts[1], "");
  // The increments are taken to the end, after the empty text went out:
  // then the owner is free to serve a paste in full.
  ASSERT_TRUE(runUntil([&] { return !clip->drainingLargeSelection(); }));
  // This paste is served by the xclip process held in large, not by the agent.
  EXPECT_EQ(paste({"-selection", "clipboard"}).size(), size_t(1u << 20));
}

}  // namespace
