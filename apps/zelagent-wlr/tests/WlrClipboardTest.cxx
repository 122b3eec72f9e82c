// Clipboard text between the agent's data-control device and the desktop of
// a real compositor (headless sway), with Debian's wl-copy and wl-paste as
// the desktop's applications.

#include "WlrClipboardMgr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "io/FdSelectManager.h"
#include "loc/LocaleSetter.h"
#include "plat/ConfigParameter.h"
#include "support/SwayHeadless.h"
#include "support/WlrInputPeers.h"

namespace {

using zeltest::WlrAgentSide;

struct Server : wlr::WlrClipboardMgr::Callback {
  void clipboardText(const char* text, int length) override {
    texts.emplace_back(text, size_t(length));
  }
  std::vector<std::string> texts;
};

// A text of n bytes that shows where a cut or a lost piece is.
std::string bigText(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; i++)
    s[i] = char('a' + (i / 4096 + i) % 26);
  return s;
}

class WlrClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    io::FdSelectManager::mainInstance();
    for (const char* tool : {"/usr/bin/wl-copy", "/usr/bin/wl-paste"})
      if (access(tool, X_OK) != 0) missing_ = tool;
    sway_ = std::make_unique<zeltest::SwayHeadless>();
    if (!sway_->ok()) return;
    agent_ = std::make_unique<WlrAgentSide>(*sway_);
  }
  void TearDown() override {
    clipboard_.reset();
    agent_.reset();
    sway_.reset();
  }

  bool ready(std::string* why) {
    if (!missing_.empty()) {
      *why = missing_ + " is missing (install wl-clipboard)";
      return false;
    }
    if (!sway_->ok()) {
      *why = sway_->why();
      return false;
    }
    if (!agent_->ok()) {
      *why = "sway lacks the seat or the data-control manager";
      return false;
    }
    clipboard_ = std::make_unique<wlr::WlrClipboardMgr>(
        agent_->display(), WlrAgentSide::take(agent_->clipboardManager), &server_);
    clipboard_->setSeat(agent_->seat);
    agent_->pump();
    return true;
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_RUNTIME_DIR", sway_->runtimeDir()}, {"WAYLAND_DISPLAY", sway_->display()}};
  }
  bool runUntil(const std::function<bool()>& done, int seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until)
      agent_->pump();
    return done();
  }
  void runForMs(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
      agent_->pump();
  }
  // A desktop application's copy; it serves until the selection changes.
  std::unique_ptr<zeltest::ClientProcess> copy(const std::string& text, bool primary = false) {
    std::vector<std::string> args = {"wl-copy", "-f"};
    if (primary) args.push_back("-p");
    return std::make_unique<zeltest::ClientProcess>(args, env(), text);
  }
  // A desktop application's paste.
  std::string paste(bool primary = false) {
    std::vector<std::string> args = {"wl-paste", "-n"};
    if (primary) args.push_back("-p");
    zeltest::ClientProcess p(args, env());
    EXPECT_TRUE(runUntil([&] { return p.poll(); })) << "wl-paste did not end";
    return p.out();
  }

  std::string missing_;
  Server server_;
  std::unique_ptr<zeltest::SwayHeadless> sway_;
  std::unique_ptr<WlrAgentSide> agent_;
  std::unique_ptr<wlr::WlrClipboardMgr> clipboard_;
};

TEST(WlrClipboardParam, MaxClipboardSizeWlrIsDescribedAndBounded) {
  plat::IntParameter& p = wlr::WlrClipboardMgr::maxClipboardSize();
  EXPECT_STREQ(p.getName(), "MaxClipboardSizeWlr");
  EXPECT_EQ(p.getValue(), 16777216);
  EXPECT_EQ(p.getMin(), 0);
  EXPECT_EQ(p.getMax(), 2147483647);
  loc::LocaleSetter english("en_US");
  EXPECT_STREQ(p.getDescription(), "Largest desktop clipboard read, in bytes (0: no limit).");
}

TEST_F(WlrClipboardTest, DesktopTextReachesTheServerAfterItSettles) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary ? "primary" : "clipboard");
    server_.texts.clear();
    std::string text = std::string("copied on the desktop ") + (primary ? "(primary)" : "");
    auto wlcopy = copy(text, primary);
    ASSERT_TRUE(runUntil([&] { return !server_.texts.empty(); })) << "nothing reached the server";
    EXPECT_EQ(server_.texts, std::vector<std::string>{text});
    // Once only.
    runForMs(700);
    EXPECT_EQ(server_.texts.size(), 1u);
  }
}

TEST_F(WlrClipboardTest, ServerTextBecomesBothSelections) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  const std::string text = "from the viewer \xc3\xa4";
  clipboard_->setText(text.data(), int(text.size()));
  agent_->pump();
  EXPECT_EQ(paste(false), text);
  EXPECT_EQ(paste(true), text);
  // Its own selection comes back once, as the desktop's text.
  ASSERT_TRUE(runUntil([&] { return !server_.texts.empty(); }));
  runForMs(700);
  EXPECT_EQ(server_.texts, std::vector<std::string>{text});
}

TEST_F(WlrClipboardTest, SameServerTextTwiceIsSetOnce) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  // wl-paste's watch runs its command once now and once per new selection.
  zeltest::ClientProcess watch({"wl-paste", "-n", "-w", "sh", "-c", "cat; echo"}, env());
  auto shows = [&](const char* line) {
    watch.poll();
    return watch.out().find(line) != std::string::npos;
  };
  auto seen = [&] {
    watch.poll();
    size_t n = 0;
    for (char c : watch.out())
      n += c == '\n';
    return n;
  };
  const std::string first = "one", second = "two";
  clipboard_->setText(first.data(), int(first.size()));
  ASSERT_TRUE(runUntil([&] { return shows("one\n"); })) << watch.out();
  size_t before = seen();
  clipboard_->setText(first.data(), int(first.size()));
  runForMs(700);
  EXPECT_EQ(seen(), before) << watch.out();
  clipboard_->setText(second.data(), int(second.size()));
  ASSERT_TRUE(runUntil([&] { return shows("two\n"); })) << watch.out();
}

struct SizeCase {
  const char* name;
  const char* limit;  // MaxClipboardSizeWlr, null for the default
  size_t size;        // of the desktop's text
  size_t got;         // what the server gets
};

const SizeCase kSizes[] = {
    // More than a pipe holds at once: it comes whole, not cut at the pipe.
    {"default limit, 1 MiB", nullptr, 1 << 20, 1 << 20},
    {"no limit", "0", 300000, 300000},
    {"limit cuts", "1000", 300000, 1000},
    {"limit at the size", "300000", 300000, 300000},
};

TEST_F(WlrClipboardTest, DesktopTextIsReadWholeUpToTheLimit) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<zeltest::ScopedParam> param;
    if (c.limit) {
      param = std::make_unique<zeltest::ScopedParam>("MaxClipboardSizeWlr", c.limit);
      ASSERT_TRUE(param->ok());
    }
    server_.texts.clear();
    std::string text = bigText(c.size);
    text[0] = c.name[0];  // each case a text of its own
    text[1] = char('0' + c.size % 10);
    auto wlcopy = copy(text);
    ASSERT_TRUE(runUntil([&] { return !server_.texts.empty(); })) << "nothing reached the server";
    ASSERT_EQ(server_.texts.size(), 1u);
    EXPECT_EQ(server_.texts[0].size(), c.got);
    EXPECT_TRUE(server_.texts[0] == text.substr(0, c.got)) << "not the text's start";
  }
}

TEST_F(WlrClipboardTest, TwentyMebibytesAreCutToTheDefaultLimit) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  plattest::LogCapture log({"WlrClipboardMgr"});
  const size_t limit = 16777216;
  std::string text = bigText(20 << 20);
  auto wlcopy = copy(text);
  ASSERT_TRUE(runUntil([&] { return !server_.texts.empty(); }, 30)) << log.all();
  ASSERT_EQ(server_.texts.size(), 1u);
  const std::string& got = server_.texts[0];
  EXPECT_LE(got.size(), limit);
  EXPECT_GT(got.size(), 0u);
  size_t differ = std::mismatch(got.begin(), got.end(), text.begin()).first - got.begin();
  EXPECT_EQ(differ, got.size()) << "not the text's start";
  // All of it came in time: then the cut is the limit and says so.
  if (got.size() == limit) {
    EXPECT_TRUE(log.hasTextStarting("clipboard data too large (")) << log.all();
  }
}

TEST_F(WlrClipboardTest, ASelectionThatNeverSendsHoldsTheLoopBriefly) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  plattest::LogCapture log({"WlrClipboardMgr"});
  // An owner whose connection is never read: the request to send, and the
  // pipe in it, stay unanswered.
  WlrAgentSide silent(*sway_);
  ASSERT_TRUE(silent.ok());
  zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(silent.clipboardManager, silent.seat);
  zwlr_data_control_source_v1* source =
      zwlr_data_control_manager_v1_create_data_source(silent.clipboardManager);
  zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
  zwlr_data_control_device_v1_set_selection(device, source);
  wl_display_flush(silent.display());

  // Every pass of the agent's loop stays short, the read included.
  auto longest = std::chrono::milliseconds(0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!log.contains("timeout waiting for clipboard data") &&
         std::chrono::steady_clock::now() < until) {
    auto start = std::chrono::steady_clock::now();
    agent_->pump(0);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start));
  }
  EXPECT_TRUE(log.contains("timeout waiting for clipboard data")) << log.all();
  // 100 ms, a round trip and a loaded machine's slack.
  EXPECT_LT(longest.count(), 1000);
  EXPECT_TRUE(server_.texts.empty());
  zwlr_data_control_source_v1_destroy(source);
  zwlr_data_control_device_v1_destroy(device);
}

TEST_F(WlrClipboardTest, LargeServerTextComesBackWholeWithoutStallingTheAgent) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  // More than a pipe takes: the agent reads its own selection back while
  // it is still writing it.
  const std::string text = bigText(300000);
  clipboard_->setText(text.data(), int(text.size()));
  ASSERT_TRUE(runUntil([&] { return !server_.texts.empty(); })) << "nothing came back";
  EXPECT_TRUE(server_.texts[0] == text) << server_.texts[0].size() << " bytes";
  EXPECT_TRUE(paste() == text);
}

}  // namespace
