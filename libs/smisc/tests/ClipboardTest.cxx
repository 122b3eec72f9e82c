// Clipboard and bell on a real server core: a 3.8 viewer over loopback and
// the UI program's end of the UI channel, a socket pair written byte-exact.
// Viewer text goes to the UI program only, its keys and pointer reach the
// desktop; "serverCutText" split anywhere reaches the viewer once and whole;
// lengths with the top bit set close the UI channel, texts above MaxCutText
// are read through and dropped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ModuleTestSupport.h"
#include "ScopedParam.h"
#include "WireMessage.h"
#include "smisc/SModuleClipboard.h"

namespace {

using smisc_test::CoreFixture;
using smisc_test::Viewer;

using rdrtest::wireMessage;

std::string u32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string cutText(const std::string& text) {
  return wireMessage("serverCutText", u32(uint32_t(text.size())) + text);
}

using zeltest::ScopedParam;

struct ClipFixture : CoreFixture {
  explicit ClipFixture(bool withModules = true) {
    if (!withModules) return;
    clip = std::make_unique<smisc::SModuleClipboard>(core.get());
    bell = std::make_unique<smisc::SModuleBell>(core.get());
    core->addModule(clip.get(), true);
    core->addModule(bell.get(), true);
  }
  ~ClipFixture() override {
    if (clip) core->addModule(clip.get(), false);
    if (bell) core->addModule(bell.get(), false);
    bell.reset();
    clip.reset();
  }
  // Writes the bytes as the UI program would, letting the server read
  // between the pieces.
  void uiWrite(const std::string& bytes, size_t split = std::string::npos) {
    const size_t first = split < bytes.size() ? split : bytes.size();
    rawWrite(bytes.substr(0, first));
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    rawWrite(bytes.substr(first));
  }
  void rawWrite(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(uiFd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += size_t(n);
      } else {
        loop.processEvents(5);
      }
    }
  }
  std::unique_ptr<smisc::SModuleClipboard> clip;
  std::unique_ptr<smisc::SModuleBell> bell;
};

// A viewer past ServerInit.
struct Connected : Viewer {
  explicit Connected(CoreFixture& f) : Viewer(f) {
    chooseNone();
    EXPECT_EQ(result(), "");
    init();
  }
  // The next message's type and, for clipboard text, the text.
  std::string next() {
    const rfbtest::RfbTestClient::Message m = c.readMessage();
    if (m.type == 3) return "cut " + m.text;
    if (m.type == 2) return "bell";
    return "type " + std::to_string(m.type);
  }
};

TEST(Clipboard, ViewerTextGoesToTheUiProgramOnly) {
  struct Case {
    bool module;
    std::vector<std::string> desktop;
    size_t toUi;
  };
  const std::vector<Case> cases = {
      {true, {"key 97 down", "pointer 10,20 1"}, 1},
      {false, {"cut hello", "key 97 down", "pointer 10,20 1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module ? "with the module" : "without");
    ClipFixture f(c.module);
    Connected v(f);
    v.c.cutText("hello");
    v.c.keyEvent(true, 'a');
    v.c.pointerEvent(1, 10, 20);
    ASSERT_TRUE(f.runUntil([&] { return f.desktop.got.size() == c.desktop.size(); }));
    if (c.toUi) {
      ASSERT_TRUE(f.runUntil([&] { return !f.ui.named("clientCutText").empty(); }));
    }
    for (int i = 0; i < 10; i++)
      f.loop.processEvents(2);
    EXPECT_EQ(f.desktop.got, c.desktop);
    const auto sent = f.ui.named("clientCutText");
    ASSERT_EQ(sent.size(), c.toUi);
    if (c.toUi) {
      EXPECT_EQ(sent[0].second, u32(5) + "hello");
    }
  }
}

TEST(Clipboard, ServerCutTextSplitAnywhereArrivesOnceAndWhole) {
  const std::vector<std::string> texts = {"", "clip", std::string(40000, 'x') + "end"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    ClipFixture f;
    Connected v(f);
    const std::string bytes = cutText(text);
    // Every split point of the short ones; a spread of them for the long.
    const size_t step = bytes.size() > 100 ? bytes.size() / 13 : 1;
    for (size_t split = 1; split < bytes.size(); split += step) {
      SCOPED_TRACE(split);
      f.uiWrite(bytes + wireMessage("bell", ""), split);
      EXPECT_EQ(v.next(), "cut " + text);
      EXPECT_EQ(v.next(), "bell");
    }
    EXPECT_EQ(f.ui.closes, 0);
  }
}

TEST(Clipboard, ClipboardLengthsTheUiProgramMayNotSend) {
  struct Case {
    const char* what;
    std::string bytes;
    bool channelCloses;
  };
  ScopedParam limit("MaxCutText", "64");
  const std::vector<Case> cases = {
      {"top bit set", wireMessage("serverCutText", u32(0x80000000u) + "abc"), true},
      {"all bits set", wireMessage("serverCutText", u32(0xFFFFFFFFu)), true},
      {"MaxCutText + 1", cutText(std::string(65, 'y')), false},
      {"MaxCutText + 1 in pieces", cutText(std::string(65, 'y')), false},
      {"far above MaxCutText, cut short by the message's end",
       wireMessage("serverCutText", u32(0x7FFFFFFFu) + "abc"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipFixture f;
    Connected v(f);
    const bool pieces = std::string(c.what).find("pieces") != std::string::npos;
    f.uiWrite(c.bytes, pieces ? 9 : std::string::npos);
    if (c.channelCloses) {
      ASSERT_TRUE(f.runUntil([&] { return f.ui.closes == 1; }));
      // The viewer is still served.
      f.core->getServer()->bell();
      EXPECT_EQ(v.next(), "bell");
      continue;
    }
    // Read through: the next message is read whole.
    f.uiWrite(cutText(std::string(64, 'z')));
    EXPECT_EQ(v.next(), "cut " + std::string(64, 'z'));
    EXPECT_EQ(f.ui.closes, 0);
  }
}

TEST(Clipboard, EnableClipboardFollowsTheServerParameters) {
  struct Case {
    const char* accept;
    const char* send;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"1", "1", std::string(1, '\1')},
      {"0", "1", std::string(1, '\1')},
      {"1", "0", std::string(1, '\1')},
      {"0", "0", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accept) + c.send);
    ScopedParam a("AcceptCutText", c.accept);
    ScopedParam s("SendCutText", c.send);
    ClipFixture f;
    f.core->updateStatus();
    ASSERT_TRUE(f.runUntil([&] { return !f.ui.named("enableClipboard").empty(); }));
    EXPECT_EQ(f.ui.named("enableClipboard").back().second, c.body);
  }
}

TEST(Clipboard, BellRingsEveryViewer) {
  ClipFixture f;
  Connected a(f), b(f);
  f.uiWrite(wireMessage("bell", ""));
  EXPECT_EQ(a.next(), "bell");
  EXPECT_EQ(b.next(), "bell");
}

}  // namespace
