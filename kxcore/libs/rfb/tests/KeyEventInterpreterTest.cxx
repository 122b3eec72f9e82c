#include "rfb/KeyEventInterpreter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "TestKeymap.h"
#include "plat/ConfigParameter.h"

namespace {

using Events = std::vector<std::pair<int, bool>>;

struct ViewerKey {
  uint32_t keysym;
  bool down;
  bool typed;  // what keyEvent answers
};

struct InterpretCase {
  const char* name;
  TestKeymap (*keymap)();
  bool numLock, capsLock, alterShiftWithMods;
  std::vector<ViewerKey> keys;
  Events want;
};

constexpr bool D = true, U = false;

const InterpretCase kInterpretCases[] = {
    {"Shift held by the viewer: no extra modifier events",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFE1, D, true}, {'A', D, true}, {'A', U, true}, {0xFFE1, U, true}},
     {{50, D}, {38, D}, {38, U}, {50, U}}},
    {"'!' without Shift: Shift pressed around the key only",
     TestKeymap::us,
     false,
     false,
     true,
     {{'!', D, true}, {'!', U, true}},
     {{50, D}, {10, D}, {50, U}, {10, U}}},
    {"lower case with Shift held: Shift released around the key",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFE1, D, true}, {'a', D, true}, {'a', U, true}},
     {{50, D}, {50, U}, {38, D}, {50, D}, {38, U}}},
    {"Ctrl+! without AlterShiftWithMods keeps Shift up",
     TestKeymap::us,
     false,
     false,
     false,
     {{0xFFE3, D, true}, {'!', D, true}, {'!', U, true}, {0xFFE3, U, true}},
     {{37, D}, {10, D}, {10, U}, {37, U}}},
    {"Ctrl+! with AlterShiftWithMods adds Shift",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFE3, D, true}, {'!', D, true}, {'!', U, true}},
     {{37, D}, {50, D}, {10, D}, {50, U}, {10, U}}},
    {"Shift+Tab keeps Shift down",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFE1, D, true}, {0xFF09, D, true}, {0xFF09, U, true}, {0xFFE1, U, true}},
     {{50, D}, {23, D}, {23, U}, {50, U}}},
    {"Shift+F1 keeps Shift down",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFE1, D, true}, {0xFFBE, D, true}, {0xFFBE, U, true}},
     {{50, D}, {67, D}, {67, U}}},
    {"Caps_Lock from the viewer never reaches the desktop",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFE5, D, true}, {0xFFE5, U, true}},
     {}},
    {"desktop Caps Lock is toggled off before a typed key",
     TestKeymap::us,
     false,
     true,
     true,
     {{'a', D, true}, {'a', U, true}, {'e', D, true}},
     {{66, D}, {66, U}, {38, D}, {38, U}, {26, D}}},
    {"keypad 1 with Num Lock off toggles Num Lock first",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFB1, D, true}, {0xFFB1, U, true}},
     {{77, D}, {77, U}, {87, D}, {87, U}}},
    {"keypad 1 with Shift held: Shift released around the Num Lock toggle",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFFE1, D, true}, {0xFFB1, D, true}},
     {{50, D}, {50, U}, {77, D}, {77, U}, {50, D}, {87, D}}},
    {"keypad 1 with Num Lock on: no toggle",
     TestKeymap::us,
     true,
     false,
     true,
     {{0xFFB1, D, true}},
     {{87, D}}},
    {"KP_Enter falls back to Return",
     TestKeymap::us,
     false,
     false,
     true,
     {{0xFF8D, D, true}, {0xFF8D, U, true}},
     {{36, D}, {36, U}}},
    {"Shift_R falls back to Shift_L and releases it",
     TestKeymap::withDeadKeys,
     false,
     false,
     true,
     {{0xFFE2, D, true}, {0xFFE2, U, true}},
     {{50, D}, {50, U}}},
    {"third-level key presses ISO_Level3_Shift around it",
     TestKeymap::withDeadKeys,
     false,
     false,
     true,
     {{'@', D, true}, {'@', U, true}},
     {{108, D}, {24, D}, {108, U}, {24, U}}},
    {"missing e-acute typed as dead acute and e",
     TestKeymap::withDeadKeys,
     false,
     false,
     true,
     {{0xE9, D, true}, {0xE9, U, true}},
     {{21, D}, {21, U}, {26, D}, {26, U}}},
    {"missing A-grave typed as shifted dead grave and shifted a",
     TestKeymap::withDeadKeys,
     false,
     false,
     true,
     {{0xC0, D, true}},
     {{50, D}, {21, D}, {50, U}, {21, U}, {50, D}, {38, D}, {50, U}, {38, U}}},
    {"Multi_key then apostrophe types dead acute",
     TestKeymap::withDeadKeys,
     false,
     false,
     true,
     {{0xFF20, D, true}, {0xFF20, U, true}, {'\'', D, true}, {'\'', U, true}},
     {{21, D}, {21, U}}},
    {"release never pressed does nothing",
     TestKeymap::us,
     false,
     false,
     true,
     {{'a', U, true}},
     {}},
    {"keysym without a key is refused",
     TestKeymap::us,
     false,
     false,
     true,
     {{0x3C0, D, false}, {0xE9, D, false}},
     {}},
    {"auto-repeat presses the key again",
     TestKeymap::us,
     false,
     false,
     true,
     {{'a', D, true}, {'a', D, true}, {'a', U, true}},
     {{38, D}, {38, D}, {38, U}}},
};

TEST(KeyEventInterpreter, TypesKeysymsAsKeycodes) {
  plat::BoolParameter& alter = rfb::KeyEventInterpreter::alterShiftWithMods();
  for (const auto& c : kInterpretCases) {
    SCOPED_TRACE(c.name);
    TestKeymap keymap = c.keymap();
    keymap.numLock = c.numLock;
    keymap.capsLock = c.capsLock;
    alter.setTypedValue(c.alterShiftWithMods, 1000);
    rfb::KeyEventInterpreter interp(&keymap);
    interp.lookupLockKeys();
    for (const auto& k : c.keys)
      EXPECT_EQ(interp.keyEvent(k.keysym, k.down), k.typed) << k.keysym;
    alter.unset(1000, false);
    EXPECT_EQ(keymap.events, c.want);
  }
}

TEST(KeyEventInterpreter, ReleasePressedKeysLowestKeysymFirst) {
  TestKeymap keymap = TestKeymap::us();
  rfb::KeyEventInterpreter interp(&keymap);
  interp.lookupLockKeys();
  interp.keyEvent(0xFFE1, true);
  interp.keyEvent('A', true);
  EXPECT_TRUE(interp.isKeycodeDown(38));
  EXPECT_TRUE(interp.isShiftHeld());
  keymap.events.clear();
  interp.releasePressedKeys();
  EXPECT_EQ(keymap.events, (Events{{38, U}, {50, U}}));
  EXPECT_FALSE(interp.isKeycodeDown(38));
  EXPECT_FALSE(interp.isShiftHeld());
  keymap.events.clear();
  EXPECT_TRUE(interp.keyEvent('A', false));
  EXPECT_TRUE(keymap.events.empty());
}

// A desktop that binds missing keysyms to a spare keycode.
class BindingKeymap : public TestKeymap {
 public:
  BindingKeymap() : TestKeymap(TestKeymap::us()) {}
  int addKeysym(uint32_t keysym) override {
    bound = keysym;
    return 200;
  }
  uint32_t bound = 0;
};

TEST(KeyEventInterpreter, BindsMissingKeysymThroughDesktop) {
  BindingKeymap keymap;
  rfb::KeyEventInterpreter interp(&keymap);
  EXPECT_TRUE(interp.keyEvent(0x3C0, true));
  EXPECT_TRUE(interp.keyEvent(0x3C0, false));
  EXPECT_EQ(keymap.bound, 0x3C0u);
  EXPECT_EQ(keymap.events, (Events{{200, D}, {200, U}}));
}

}  // namespace
