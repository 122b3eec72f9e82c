// The agent's own XKB keymap: which system settings it is built from, and
// which keycodes (with which modifier state) the viewers' keysyms become.

#include "XkbKeyboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"

namespace {

// Feeds keysyms to an XkbKeyboard and compares the key events it calls back with expected lists.
// The settings path is static and the constructor builds the keymap from it, so a test points the
// path at its own file before it makes a keyboard. Recorder takes the events and asks the keyboard
// for its modifiers during the call, which needs its pointer set after construction and before the
// first key. The fixture clears the path after each test.
struct Press {
  int keycode;
  bool down;
  uint32_t depressed;  // the state's depressed mods when told
  bool operator==(const Press&) const = default;
};

// Lets gtest show a mismatch readably, such as "{30 down mods 1}" for the A key pressed under
// Shift.
std::ostream& operator<<(std::ostream& os, const Press& p) {
  return os << "{" << p.keycode << (p.down ? " down" : " up") << " mods " << p.depressed << "}";
}

struct Recorder : uilxkb::XkbKeyboard::Callback {
  void key(int keycode, bool down) override {
    // The state is read inside the callback, before the reported key has changed it: Shift going
    // down is recorded with 0 and Shift going up with 1.
    presses.push_back({keycode, down, keyboard ? keyboard->mods().depressed : 0});
  }
  std::vector<Press> presses;
  // The keyboard takes the recorder in its constructor, so this can only be filled in afterwards.
  // While it is null the mods are recorded as 0.
  uilxkb::XkbKeyboard* keyboard = nullptr;
};

class XkbKeyboardTest : public testing::Test {
 protected:
  // The path is static and would otherwise reach into the next test, naming a file in a folder
  // that is gone.
  void TearDown() override { uilxkb::XkbKeyboard::setSettingsFileForTests(nullptr); }
  // Settings file with these contents (none when null).
  void settings(const char* contents) {
    std::string path = dir_ / "keyboard";
    // The tables call this repeatedly in one folder, so a file from the previous case must go
    // before a case without one. The path is set even then, which keeps the machine's own settings
    // out of the test.
    unlink(path.c_str());
    if (contents) std::ofstream(path) << contents;
    uilxkb::XkbKeyboard::setSettingsFileForTests(path.c_str());
  }
  zeltest::TempDir dir_;
};

struct SettingsCase {
  const char* name;
  const char* file;  // null: no file
  // Holds the names as requested, even when they fail: the unknown layout appears here as
  // zelnosuch although the defaults are used in the end.
  const char* line;  // the keymap line logged
  bool fallback;     // the names fail and the defaults are used
};

const SettingsCase kSettings[] = {
    {"no settings file", nullptr,
     "XkbKeyboard: Creating XKB keymap rules:evdev model: layout: variant: options:", false},
    {"Debian's file",
     "# KEYBOARD CONFIGURATION FILE\n\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\nXKBVARIANT=\"\"\n"
     "XKBOPTIONS=\"ctrl:nocaps\"\n\nBACKSPACE=\"guess\"\n",
     "XkbKeyboard: Creating XKB keymap rules:evdev model:pc105 layout:de variant: "
     "options:ctrl:nocaps",
     false},
    {"no quotes, no final line end, unknown names ignored",
     "XKBLAYOUT=fr\nXKBVARIANT=azerty\nOTHER=1\nXKBMODEL=pc104",
     "XkbKeyboard: Creating XKB keymap rules:evdev model:pc104 layout:fr variant:azerty options:",
     false},
    {"a layout nobody has falls back to the defaults", "XKBLAYOUT=\"zelnosuch\"\n",
     "XkbKeyboard: Creating XKB keymap rules:evdev model: layout:zelnosuch variant: options:",
     true},
};

TEST_F(XkbKeyboardTest, KeymapNamesComeFromTheKeyboardSettings) {
  for (const SettingsCase& c : kSettings) {
    SCOPED_TRACE(c.name);
    settings(c.file);
    // Must exist before the keyboard, whose constructor writes the lines checked here.
    plattest::LogCapture log({"XkbKeyboard"});
    Recorder recorder;
    uilxkb::XkbKeyboard keyboard(&recorder);
    EXPECT_TRUE(log.has(c.line)) << testing::PrintToString(log.lines);
    EXPECT_EQ(log.has("XkbKeyboard: Keymap creation failed, using default"), c.fallback);
    // A missing file is logged but is no fallback: the names stay empty and the keymap is still
    // created from them.
    EXPECT_EQ(log.hasTextStarting("Unable to load keyboard info ("), c.file == nullptr);
    // Holds for the failing layout too, so a keyboard always ends up with a keymap in this table.
    EXPECT_NE(keyboard.keymapText().find("xkb_keymap"), std::string::npos);
  }
}

TEST_F(XkbKeyboardTest, UnreadableSettingsLeaveTheNamesEmpty) {
  // A folder opens but does not read.
  std::string folder = dir_ / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Set directly, because settings() would write a regular file, and that can be read.
  uilxkb::XkbKeyboard::setSettingsFileForTests(folder.c_str());
  plattest::LogCapture log({"XkbKeyboard"});
  Recorder recorder;
  uilxkb::XkbKeyboard keyboard(&recorder);
  EXPECT_TRUE(log.hasTextStarting("Unable to load keyboard info ("))
      << testing::PrintToString(log.lines);
  EXPECT_TRUE(log.contains(" - using defaults"));
  EXPECT_TRUE(
      log.has("XkbKeyboard: Creating XKB keymap rules:evdev model: layout: variant: options:"));
}

// Linux key codes.
constexpr int kKeyY = 21, kKeyA = 30, kKeyZ = 44, kKeyLeftShift = 42, kKeyEnter = 28, kKeyKp7 = 71,
              kKeyNumLock = 69;
// The Shift bit in the depressed mask, as Recorder stores it.
constexpr uint32_t kShift = 1;

// The presses are the complete expected list in order; an empty one means the keysyms must cause
// no key event.
struct TypeCase {
  const char* name;
  const char* layout;
  std::vector<std::pair<uint32_t, bool>> keys;
  std::vector<Press> presses;
};

// The keysym 'z' gives keycode 21 on de and 44 on us. For Num Lock, 16 shows only while its key is
// held; the keypad key then sees 0, because a locked modifier is not a depressed one.
const TypeCase kTypeCases[] = {
    {"letter", "us", {{'a', true}, {'a', false}}, {{kKeyA, true, 0}, {kKeyA, false, 0}}},
    {"capital: Shift around the press, the key carries it",
     "us",
     {{'A', true}, {'A', false}},
     {{kKeyLeftShift, true, 0},
      {kKeyA, true, kShift},
      {kKeyLeftShift, false, kShift},
      {kKeyA, false, 0}}},
    {"the layout decides the keycode",
     "de",
     {{'z', true}, {'z', false}},
     {{kKeyY, true, 0}, {kKeyY, false, 0}}},
    {"the same keysym on us",
     "us",
     {{'z', true}, {'z', false}},
     {{kKeyZ, true, 0}, {kKeyZ, false, 0}}},
    {"Return",
     "us",
     {{0xff0d, true}, {0xff0d, false}},
     {{kKeyEnter, true, 0}, {kKeyEnter, false, 0}}},
    {"missing keysym types nothing", "us", {{0x1000416, true}, {0x1000416, false}}, {}},
    // Num Lock is off: the keypad digit needs it on first (held, its key
    // is a depressed modifier too).
    {"keypad digit turns Num Lock on",
     "us",
     {{0xffb7, true}, {0xffb7, false}},
     {{kKeyNumLock, true, 0}, {kKeyNumLock, false, 16}, {kKeyKp7, true, 0}, {kKeyKp7, false, 0}}},
};

TEST_F(XkbKeyboardTest, KeysymsBecomeKeycodesOfTheKeymap) {
  for (const TypeCase& c : kTypeCases) {
    SCOPED_TRACE(c.name);
    settings((std::string("XKBLAYOUT=") + c.layout + "\n").c_str());
    Recorder recorder;
    // A new keyboard for each case, so a Num Lock turned on by one case cannot change the next.
    uilxkb::XkbKeyboard keyboard(&recorder);
    recorder.keyboard = &keyboard;
    for (const auto& [keysym, down] : c.keys)
      keyboard.keyEvent(keysym, down);
    EXPECT_EQ(recorder.presses, c.presses);
  }
}

TEST_F(XkbKeyboardTest, LockedNumLockIsSeenAndKeptForTheKeypad) {
  settings(nullptr);
  Recorder recorder;
  uilxkb::XkbKeyboard keyboard(&recorder);
  recorder.keyboard = &keyboard;
  EXPECT_FALSE(keyboard.numLockOn());
  keyboard.lockNumLock();
  EXPECT_TRUE(keyboard.numLockOn());
  // The lock goes into the locked mods without any key event, so the recorder stays empty until
  // the keypad digit. That digit then gives two events instead of the four in the table above,
  // since Num Lock need not be pressed first.
  EXPECT_EQ(keyboard.mods().locked, uilxkb::XkbKeyboard::kNumLockMask);
  keyboard.keyEvent(0xffb7, true);
  keyboard.keyEvent(0xffb7, false);
  EXPECT_EQ(recorder.presses, (std::vector<Press>{{kKeyKp7, true, 0}, {kKeyKp7, false, 0}}));
}

}  // namespace
