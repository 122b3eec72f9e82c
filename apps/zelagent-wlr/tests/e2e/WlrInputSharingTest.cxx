// A viewer's keys, pointer and clipboard on a shared wlroots desktop: a
// headless sway with the test client, zelserver-x11 in user mode with the
// real zelagent-wlr, and the tests' viewer. What reaches the desktop is what
// the test client prints and what wl-paste gets; what leaves it is what
// wl-copy gave. The waits are real and bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "Skip.h"
#include "support/SwayHeadless.h"
#include "support/WlrSharing.h"

namespace {

using wlrtest::Clock;
using wlrtest::kPassword;

// These equal the default output size in SwayOptions. share() waits for a framebuffer of just this
// size, so the two must change together.
constexpr int kW = 1024, kH = 768;

// Yields only lines that a newline ends: "a\nb" gives {"a"}. A line the client has half printed
// stays out until its rest arrives, so it is never compared too early.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

std::vector<std::pair<std::string, std::string>> sessionEnv(const zeltest::SwayHeadless& sway) {
  return {{"XDG_RUNTIME_DIR", sway.runtimeDir()}, {"WAYLAND_DISPLAY", sway.display()}};
}

class SharedInput : public testing::Test {
 protected:
  // Sway, the client's window, the server with its agent and a viewer that
  // sees the agent's frame; false with the reason when something is missing.
  bool share(std::string* why) {
    for (const char* tool : {"/usr/bin/wl-copy", "/usr/bin/wl-paste"})
      if (access(tool, X_OK) != 0) {
        *why = std::string(tool) + " is missing (install wl-clipboard)";
        return false;
      }
    if (!sway_.ok()) {
      *why = sway_.why();
      return false;
    }
    client_ = std::make_unique<zeltest::ClientProcess>(
        std::vector<std::string>{ZEL_TEST_WLCLIENT, "pattern"}, sessionEnv(sway_));
    // viewer_ is still null here, so this wait only sleeps between polls and sends nothing to a
    // server.
    if (!clientSays([](const std::string& l) { return startsWith(l, "shown "); }, 0)) {
      ADD_FAILURE() << "the test client did not show its window: " << client_->out();
      // True, although the test has failed: false would make the caller skip. The caller's
      // HasFailure() check then stops the test as failed, as it does for the EXPECTs below.
      return true;
    }
    server_ = std::make_unique<wlrtest::SharingServer>(sway_);
    if (!server_->why().empty()) {
      *why = server_->why();
      return false;
    }
    EXPECT_TRUE(server_->started());
    EXPECT_TRUE(server_->logged("SDesktopAgent: agent connected")) << server_->err();
    viewer_ = std::make_unique<wlrtest::Viewer>(server_->port(), 120);
    EXPECT_EQ(viewer_->handshake(kPassword), "") << server_->err();
    viewer_->init();
    EXPECT_TRUE(
        viewer_->until([&] { return viewer_->c.fbWidth == kW && viewer_->c.fbHeight == kH; }, 20))
        << server_->err();
    return true;
  }

  std::vector<std::string> clientLines() {
    client_->poll();
    return splitLines(client_->out());
  }
  // Waits (refreshing the viewer, whose updates carry the server on) for a
  // client line from index `from` on; its index, or -1.
  long clientSays(const std::function<bool(const std::string&)>& done, size_t from,
                  int seconds = 15) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      // The output is split afresh and searched again from `from` in each round, so `done` may see
      // the same line many times and should keep no state.
      std::vector<std::string> lines = clientLines();
      for (size_t i = from; i < lines.size(); i++)
        if (done(lines[i])) return long(i);
      if (viewer_) {
        viewer_->refresh();
      } else {
        usleep(10000);
      }
    }
    return -1;
  }
  // The line must match whole. `from` keeps an equal line of an earlier step from counting, such
  // as the "key F12 released" that ends each typed case.
  long clientSays(const std::string& line, size_t from) {
    return clientSays([&](const std::string& l) { return l == line; }, from);
  }
  std::string all() {
    std::string text = client_->out();
    if (server_) text += "\n--- server:\n" + server_->err();
    return text;
  }

  // Members are destroyed in reverse order: the viewer, the server and the client go before the
  // compositor they depend on.
  zeltest::SwayHeadless sway_;
  std::unique_ptr<zeltest::ClientProcess> client_;
  std::unique_ptr<wlrtest::SharingServer> server_;
  std::unique_ptr<wlrtest::Viewer> viewer_;
};

struct TypedCase {
  const char* name;
  std::vector<uint32_t> keysyms;     // each pressed and released
  std::vector<std::string> pressed;  // the client's "key ... pressed" lines
};

// The viewer sends only the keysyms, while the client is to see the modifier as well: for 'Q'
// alone it prints Shift_L, then Q. Three shifted keysyms therefore give six lines.
const TypedCase kTyped[] = {
    {"letters", {'z', 'e', 'l'}, {"key z pressed", "key e pressed", "key l pressed"}},
    {"capitals and shifted keys",
     {'Q', '!', '~'},
     {"key Shift_L pressed", "key Q pressed", "key Shift_L pressed", "key exclam pressed",
      "key Shift_L pressed", "key asciitilde pressed"}},
    {"digits", {'0', '9'}, {"key 0 pressed", "key 9 pressed"}},
    {"Return and BackSpace", {0xff0d, 0xff08}, {"key Return pressed", "key BackSpace pressed"}},
    // The keymap lacks U+0416: nothing is typed for it.
    {"a keysym the keymap lacks", {0x1000416, 'k'}, {"key k pressed"}},
};

TEST_F(SharedInput, ViewerKeysReachTheDesktopAsTheirKeysyms) {
  std::string why;
  if (!share(&why)) ZEL_SKIP_MISSING() << why;
  ASSERT_FALSE(HasFailure()) << all();
  try {
    for (const TypedCase& c : kTyped) {
      SCOPED_TRACE(c.name);
      // Counted before the keys are sent, so that lines from earlier cases, their marker included,
      // stay out of this one.
      size_t from = clientLines().size();
      for (uint32_t keysym : c.keysyms) {
        viewer_->c.keyEvent(true, keysym);
        viewer_->c.keyEvent(false, keysym);
      }
      // A marker key ends the case.
      viewer_->c.keyEvent(true, 0xffc9);
      viewer_->c.keyEvent(false, 0xffc9);
      // Once the marker's release is printed, the keys sent before it have had their turn. A
      // keysym that types nothing thus shows as a shorter list, without a wait for a line that
      // does not come.
      ASSERT_GE(clientSays("key F12 released", from), 0) << all();
      std::vector<std::string> pressed;
      std::vector<std::string> lines = clientLines();
      for (size_t i = from; i < lines.size(); i++)
        if (startsWith(lines[i], "key ") && lines[i].find(" pressed") != std::string::npos &&
            lines[i] != "key F12 pressed")
          pressed.push_back(lines[i]);
      // Order and number count too: an extra Shift_L or a key typed twice fails the case.
      EXPECT_EQ(pressed, c.pressed);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << all();
  }
}

// `mask` is the state of all buttons after the event, not a change: 1 followed by 0 at the same
// place is a press and a release.
struct ClickCase {
  int x, y, mask;
  const char* line;
};

// The order of rows matters, as each release needs the press before it. The two numberings differ:
// mask 2 is button 274 and mask 4 is button 273. Row 767 is the last of a 768-row output, so an
// offset of one shows there.
const ClickCase kClicks[] = {
    {200, 300, 1, "button 272 pressed 200.00 300.00"},
    {200, 300, 0, "button 272 released 200.00 300.00"},
    {1000, 20, 4, "button 273 pressed 1000.00 20.00"},
    {1000, 20, 0, "button 273 released 1000.00 20.00"},
    {0, 767, 2, "button 274 pressed 0.00 767.00"},
    {0, 767, 0, "button 274 released 0.00 767.00"},
};

TEST_F(SharedInput, ViewerClicksLandWhereTheViewerPointed) {
  std::string why;
  if (!share(&why)) ZEL_SKIP_MISSING() << why;
  ASSERT_FALSE(HasFailure()) << all();
  try {
    for (const ClickCase& c : kClicks) {
      SCOPED_TRACE(c.line);
      size_t from = clientLines().size();
      viewer_->c.pointerEvent(c.mask, c.x, c.y);
      // Each event is seen by the client before the next is sent, so a press and its release
      // cannot be mixed up.
      EXPECT_GE(clientSays(c.line, from), 0) << all();
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << all();
  }
}

TEST_F(SharedInput, ClipboardTextPassesBothWays) {
  std::string why;
  if (!share(&why)) ZEL_SKIP_MISSING() << why;
  ASSERT_FALSE(HasFailure()) << all();
  try {
    // Desktop to viewer.
    const std::string copied = "copied on the wlroots desktop";
    // With -f wl-copy stays in the foreground. A Wayland clipboard is served by the program that
    // owns it, so this object has to live until the viewer has the text.
    zeltest::ClientProcess wlcopy({"wl-copy", "-f"}, sessionEnv(sway_), copied);
    auto gotCopied = [&] {
      // Other texts may reach the viewer before this one; it is enough that one of them matches.
      for (const std::string& t : viewer_->cutTexts)
        if (t == copied) return true;
      return false;
    };
    EXPECT_TRUE(viewer_->until(gotCopied, 20)) << all();

    // Viewer to desktop.
    const std::string pasted = "typed in the viewer";
    viewer_->c.cutText(pasted);
    std::string out;
    const auto until = Clock::now() + std::chrono::seconds(20);
    // wl-paste reads the clipboard once and ends, so a new one is run each round until the
    // viewer's text has arrived.
    while (Clock::now() < until && out != pasted) {
      viewer_->refresh();
      // -n keeps wl-paste from adding a newline, which would make the comparison with `pasted`
      // fail.
      zeltest::ClientProcess paste({"wl-paste", "-n"}, sessionEnv(sway_));
      // Each wl-paste has its own limit, so one that hangs cannot hold the test. One started just
      // before the 20 s are up can stretch the wait to about 30 s.
      const auto pasteEnd = Clock::now() + std::chrono::seconds(10);
      while (!paste.poll() && Clock::now() < pasteEnd)
        usleep(10000);
      out = paste.out();
    }
    EXPECT_EQ(out, pasted) << all();
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << all();
  }
}

}  // namespace
