// The viewers' pointer and keys through the agent's virtual pointer and
// virtual keyboard into a real compositor (headless sway), as the test
// client on its output receives them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "WlrKeyboardMgr.h"
#include "WlrPointerMgr.h"
#include "XkbKeyboard.h"
#include "os/AppInfo.h"
#include "os/SystemRoot.h"
#include "support/SwayHeadless.h"
#include "support/WlrInputPeers.h"

namespace {

using zeltest::WlrAgentSide;
using zeltest::WlTestClient;

const rfb::Rect kFrame(0, 0, 1024, 768);

bool startsWith(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

// The lines of one kind (those starting with one of the prefixes).
std::vector<std::string> only(const std::vector<std::string>& lines,
                              std::vector<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    for (const char* p : prefixes)
      if (startsWith(l, p)) {
        out.push_back(l);
        break;
      }
  return out;
}

class WlrInputTest : public testing::Test {
 protected:
  void SetUp() override {
    // The keymap segment's record goes to a runtime directory of its own.
    ASSERT_TRUE(root_.ok()) << root_.whyNot();
    os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
    std::string tmp = root_ / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    chmod(tmp.c_str(), 01777);
    os::setSystemRoot(root_.path().c_str());
    // Not the machine's keyboard settings nor its LEDs.
    noSettings_ = "/nonexistent/zel-keyboard";
    uilxkb::XkbKeyboard::setSettingsFileForTests(noSettings_.c_str());
    wlr::WlrKeyboardMgr::setLedPathFormatForTests("/nonexistent/input%d::%s/brightness");
    sway_ = std::make_unique<zeltest::SwayHeadless>();
    if (!sway_->ok()) return;
    agent_ = std::make_unique<WlrAgentSide>(*sway_);
    client_ = std::make_unique<WlTestClient>(*sway_);
  }
  void TearDown() override {
    keyboard_.reset();
    pointer_.reset();
    client_.reset();
    agent_.reset();
    sway_.reset();
    uilxkb::XkbKeyboard::setSettingsFileForTests(nullptr);
    wlr::WlrKeyboardMgr::setLedPathFormatForTests(nullptr);
    os::setSystemRoot(nullptr);
  }

  // Sway, the agent's side and the client's shown window; false with the
  // reason when the machine lacks them.
  bool ready(std::string* why) {
    if (!sway_->ok()) {
      *why = sway_->why();
      return false;
    }
    if (!agent_->ok()) {
      *why = "sway lacks the seat or the virtual input or data-control managers";
      return false;
    }
    if (client_->waitFor("shown 1024 768", *agent_) < 0) {
      *why = "the test client did not show its window";
      return false;
    }
    return true;
  }

  void makePointer() {
    pointer_ = std::make_unique<WlrPointerMgr>(agent_->display(),
                                               WlrAgentSide::take(agent_->pointerManager));
    pointer_->setSeat(agent_->seat);
  }
  // Makes the keyboard and waits for the client to have its keymap and
  // the focus.
  void makeKeyboard() {
    keyboard_ = std::make_unique<wlr::WlrKeyboardMgr>(agent_->display(),
                                                      WlrAgentSide::take(agent_->keyboardManager));
    keyboard_->setSeat(agent_->seat);
    ASSERT_GE(
        client_->waitFor([](const std::string& l) { return startsWith(l, "keymap "); }, *agent_),
        0);
    ASSERT_GE(client_->waitFor("keyboard enter", *agent_), 0) << lines();
  }
  // Moves the pointer onto the window and waits until the client has it.
  void enter(int x, int y) {
    size_t from = client_->count();
    pointer_->pointerEvent(plat::Point(x, y), 0, false, kFrame);
    ASSERT_GE(client_->waitFor("frame", *agent_, from), 0) << lines();
  }
  // Sends one pointer event and gives back the client's lines up to the
  // frame that ends it.
  std::vector<std::string> pointerEvent(int x, int y, int mask, bool relative = false) {
    size_t from = client_->count();
    pointer_->pointerEvent(plat::Point(x, y), mask, relative, kFrame);
    long end = client_->waitFor("frame", *agent_, from);
    EXPECT_GE(end, 0) << lines();
    std::vector<std::string> all = client_->lines();
    if (end < 0) return {};
    return std::vector<std::string>(all.begin() + long(from), all.begin() + end + 1);
  }
  // Types keysyms (press, release) and then a marker key, and gives back
  // the key lines that came before the marker's.
  std::vector<std::string> type(const std::vector<std::pair<uint32_t, bool>>& keys) {
    size_t from = client_->count();
    for (const auto& [keysym, down] : keys)
      keyboard_->keyEvent(keysym, down);
    keyboard_->keyEvent(kMarker, true);
    keyboard_->keyEvent(kMarker, false);
    long end = client_->waitFor("key F12 released", *agent_, from);
    EXPECT_GE(end, 0) << lines();
    std::vector<std::string> got = only(client_->linesFrom(from), {"key "});
    // Drop the marker's own lines.
    while (!got.empty() && got.back().find(" F12 ") != std::string::npos)
      got.pop_back();
    return got;
  }
  std::string lines() {
    std::string text;
    for (const std::string& l : client_->lines())
      text += l + "\n";
    return text;
  }

  static constexpr uint32_t kMarker = 0xffc9;  // F12

  zeltest::TrustedDir root_{"zel-wlrin"};
  std::string noSettings_;
  std::unique_ptr<zeltest::SwayHeadless> sway_;
  std::unique_ptr<WlrAgentSide> agent_;
  std::unique_ptr<WlTestClient> client_;
  std::unique_ptr<WlrPointerMgr> pointer_;
  std::unique_ptr<wlr::WlrKeyboardMgr> keyboard_;
};

// --- pointer

struct ButtonCase {
  const char* name;
  std::vector<int> masks;  // one pointer event each, at the same place
  // The client's button and axis lines, event by event.
  std::vector<std::vector<std::string>> lines;
};

const ButtonCase kButtonCases[] = {
    {"left press and release", {0x01, 0x00}, {{"button 272 pressed"}, {"button 272 released"}}},
    {"middle", {0x02, 0x00}, {{"button 274 pressed"}, {"button 274 released"}}},
    {"right", {0x04, 0x00}, {{"button 273 pressed"}, {"button 273 released"}}},
    {"wheel up is one step, its release nothing",
     {0x08, 0x00},
     {{"axis_source 0", "axis_discrete 0 -1", "axis 0 -15.00"}, {}}},
    {"wheel down", {0x10, 0x00}, {{"axis_source 0", "axis_discrete 0 1", "axis 0 15.00"}, {}}},
    {"two buttons at once, released one by one",
     {0x05, 0x04, 0x00},
     {{"button 272 pressed", "button 273 pressed"},
      {"button 272 released"},
      {"button 273 released"}}},
    {"higher bits are ignored", {0x60, 0x00}, {{}, {}}},
};

TEST_F(WlrInputTest, ButtonMasksBecomeButtonsAndWheelSteps) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  makePointer();
  enter(300, 200);
  for (const ButtonCase& c : kButtonCases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.masks.size(); i++) {
      SCOPED_TRACE("event " + std::to_string(i));
      std::vector<std::string> got = pointerEvent(300, 200, c.masks[i]);
      // Every event ends with one frame, also when it only releases a wheel.
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), "frame");
      std::vector<std::string> want;
      for (const std::string& l : c.lines[i])
        want.push_back(startsWith(l, "button ") ? l + " 300.00 200.00" : l);
      EXPECT_EQ(only(got, {"button ", "axis"}), want);
    }
  }
}

struct MoveCase {
  const char* name;
  int x, y;
  bool relative;
  const char* line;  // the client's motion line
};

const MoveCase kMoves[] = {
    {"absolute", 100, 200, false, "motion 100.00 200.00"},
    {"relative (+3, -2): three right, two up", 3, -2, true, "motion 103.00 198.00"},
    {"absolute again", 1000, 700, false, "motion 1000.00 700.00"},
    {"relative left and down", -10, 5, true, "motion 990.00 705.00"},
    // Not wrapped round to the far edge as an unsigned number.
    {"left of the frame stops at its edge", -5, 100, false, "motion 0.00 100.00"},
};

TEST_F(WlrInputTest, MovesLandWhereTheViewerPointed) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  makePointer();
  enter(50, 50);
  // Sway repeats the pointer's current place when it rebases the cursor (on
  // a commit of the window, at any time), so a motion to where the pointer
  // already was is no answer to the event; the case's own line is waited
  // for, and only it may be new.
  std::string before = "motion 50.00 50.00";
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.name);
    size_t from = client_->count();
    pointer_->pointerEvent(plat::Point(c.x, c.y), 0, c.relative, kFrame);
    long at = client_->waitFor(c.line, *agent_, from);
    ASSERT_GE(at, 0) << lines();
    ASSERT_GE(client_->waitFor("frame", *agent_, size_t(at)), 0) << lines();
    std::vector<std::string> upTo = client_->linesFrom(from);
    upTo.resize(size_t(at) - from + 1);
    std::vector<std::string> moves;
    for (const std::string& l : only(upTo, {"motion "}))
      if (l != before) moves.push_back(l);
    EXPECT_EQ(moves, std::vector<std::string>{c.line});
    before = c.line;
  }
  // A click lands at the last place.
  std::vector<std::string> got = pointerEvent(990, 705, 1);
  EXPECT_EQ(only(got, {"button "}), std::vector<std::string>{"button 272 pressed 990.00 705.00"});
  pointerEvent(990, 705, 0);
}

TEST_F(WlrInputTest, InputBeforeTheSeatIsDropped) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  WlrPointerMgr pointer(agent_->display(), WlrAgentSide::take(agent_->pointerManager));
  wlr::WlrKeyboardMgr keyboard(agent_->display(), WlrAgentSide::take(agent_->keyboardManager));
  size_t from = client_->count();
  pointer.pointerEvent(plat::Point(10, 10), 1, false, kFrame);
  keyboard.keyEvent('a', true);
  keyboard.keyEvent('a', false);
  for (int i = 0; i < 20; i++)
    agent_->pump();
  EXPECT_EQ(only(client_->linesFrom(from), {"button", "motion", "key ", "pointer"}),
            std::vector<std::string>{});
}

// --- keyboard

struct KeyCase {
  const char* name;
  std::vector<std::pair<uint32_t, bool>> keys;
  std::vector<std::string> lines;
};

const KeyCase kKeyCases[] = {
    {"letter", {{'a', true}, {'a', false}}, {"key a pressed", "key a released"}},
    // The interpreter holds Shift only for the press.
    {"capital",
     {{'A', true}, {'A', false}},
     {"key Shift_L pressed", "key A pressed", "key Shift_L released", "key a released"}},
    {"digit", {{'7', true}, {'7', false}}, {"key 7 pressed", "key 7 released"}},
    {"shifted digit",
     {{'!', true}, {'!', false}},
     {"key Shift_L pressed", "key exclam pressed", "key Shift_L released", "key 1 released"}},
    {"viewer's own Shift",
     {{0xffe1, true}, {'Q', true}, {'Q', false}, {0xffe1, false}},
     {"key Shift_L pressed", "key Q pressed", "key Q released", "key Shift_L released"}},
    {"Return", {{0xff0d, true}, {0xff0d, false}}, {"key Return pressed", "key Return released"}},
    {"control key",
     {{0xffe3, true}, {'c', true}, {'c', false}, {0xffe3, false}},
     {"key Control_L pressed", "key c pressed", "key c released", "key Control_L released"}},
    // No key of the keymap makes U+0416, nor a dead key with a base.
    {"keysym the keymap lacks types nothing", {{0x1000416, true}, {0x1000416, false}}, {}},
};

TEST_F(WlrInputTest, KeysymsArriveAsTheSameKeysyms) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  makeKeyboard();
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(type(c.keys), c.lines);
  }
}

// The compositor reads the keycodes by the agent's keymap, not its own: with
// a German layout the key that makes "z" is the one a US keyboard calls Y.
TEST_F(WlrInputTest, TheCompositorTypesByTheAgentsKeymap) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  zeltest::TempDir dir;
  std::string settings = dir / "keyboard";
  std::ofstream(settings) << "XKBLAYOUT=\"de\"\n";
  uilxkb::XkbKeyboard::setSettingsFileForTests(settings.c_str());
  makeKeyboard();
  std::vector<std::string> lines = client_->lines();
  std::string keymap;
  for (const std::string& l : lines)
    if (startsWith(l, "keymap ")) keymap = l;
  // The text and its NUL, as the compositor passed it on.
  struct Quiet : uilxkb::XkbKeyboard::Callback {
    void key(int, bool) override {}
  } quiet;
  uilxkb::XkbKeyboard xkb(&quiet);
  EXPECT_EQ(keymap, "keymap " + std::to_string(xkb.keymapText().size() + 1) + " terminated");
  EXPECT_EQ(type({{'z', true}, {'z', false}, {'y', true}, {'y', false}}),
            (std::vector<std::string>{"key z pressed", "key z released", "key y pressed",
                                      "key y released"}));
}

struct LedCase {
  const char* name;
  int input;             // the LED's input number, -1 for none
  const char* contents;  // of its brightness file
  unsigned locked;       // the locked mask the first key carries
};

const LedCase kLedCases[] = {
    {"no LED", -1, "", 0},
    {"LED on", 0, "1\n", 16},
    {"LED on, without a line end, at input 8", 8, "1", 16},
    {"LED off", 3, "0\n", 0},
    {"anything but exactly 1 is off", 1, "1 \n", 0},
    {"a larger brightness is off", 2, "10\n", 0},
};

TEST_F(WlrInputTest, NumLockLedSetsTheFirstKeysLockedMask) {
  std::string why;
  if (!ready(&why)) ZEL_SKIP_MISSING() << why;
  zeltest::TempDir leds;
  ASSERT_FALSE(leds.path().empty());
  std::string format = leds.path() + "/input%d::%s/brightness";
  wlr::WlrKeyboardMgr::setLedPathFormatForTests(format.c_str());
  for (const LedCase& c : kLedCases) {
    SCOPED_TRACE(c.name);
    std::string dir;
    if (c.input >= 0) {
      dir = leds / ("input" + std::to_string(c.input) + "::numlock");
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      std::ofstream(dir + "/brightness") << c.contents;
    }
    // Each case its own virtual keyboard, on a connection of its own.
    WlrAgentSide fresh(*sway_);
    ASSERT_TRUE(fresh.ok());
    wlr::WlrKeyboardMgr keyboard(fresh.display(), WlrAgentSide::take(fresh.keyboardManager));
    size_t from = client_->count();
    keyboard.setSeat(fresh.seat);
    // The client takes the new keyboard's keymap before the key.
    ASSERT_GE(client_->waitFor([](const std::string& l) { return startsWith(l, "keymap "); }, fresh,
                               from),
              0)
        << lines();
    keyboard.keyEvent('x', true);
    keyboard.keyEvent('x', false);
    long at = client_->waitFor("key x released", fresh, from);
    ASSERT_GE(at, 0) << lines();
    // The last modifiers the client had before the key.
    unsigned locked = 0;
    for (const std::string& l : client_->linesFrom(from)) {
      if (startsWith(l, "key x")) break;
      unsigned d, la, lo, g;
      if (sscanf(l.c_str(), "modifiers %u %u %u %u", &d, &la, &lo, &g) == 4) locked = lo;
    }
    EXPECT_EQ(locked, c.locked) << lines();
    if (!dir.empty()) {
      unlink((dir + "/brightness").c_str());
      rmdir(dir.c_str());
    }
  }
}

}  // namespace
