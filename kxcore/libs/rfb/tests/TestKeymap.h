#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "rfb/KeyEventInterpreter.h"

// A desktop keyboard for the key interpreter's tests: keycodes with up to
// four keysyms by level, lock states that the lock keys toggle, and the
// list of injected keycode events.
class TestKeymap : public rfb::KeyEventInterpreter::Callback {
 public:
  using Levels = std::array<uint32_t, 4>;

  explicit TestKeymap(std::map<int, Levels> keys) : keys_(std::move(keys)) {
    minKeycode = 8;
    maxKeycode = 255;
  }

  // A US layout (the keycodes of an evdev PC keyboard).
  static TestKeymap us() {
    return TestKeymap({
        {10, {'1', '!'}},
        {11, {'2', '@'}},
        {23, {0xFF09, 0xFE20}},  // Tab, ISO_Left_Tab
        {26, {'e', 'E'}},
        {36, {0xFF0D}},  // Return
        {37, {0xFFE3}},  // Control_L
        {38, {'a', 'A'}},
        {48, {'\'', '"'}},
        {50, {0xFFE1}},  // Shift_L
        {62, {0xFFE2}},  // Shift_R
        {64, {0xFFE9}},  // Alt_L
        {65, {' '}},
        {66, {0xFFE5}},          // Caps_Lock
        {67, {0xFFBE}},          // F1
        {77, {0xFF7F}},          // Num_Lock
        {87, {0xFF9C, 0xFFB1}},  // KP_End, KP_1
        {133, {0xFFEB}},         // Super_L
    });
  }

  // Dead acute, grave and circumflex, no accented letters, '@' on the
  // third level of 'q', a single Shift and no Multi_key.
  static TestKeymap withDeadKeys() {
    return TestKeymap({
        {21, {0xFE51, 0xFE50}},  // dead_acute, dead_grave
        {24, {'q', 'Q', '@'}},
        {26, {'e', 'E'}},
        {38, {'a', 'A'}},
        {49, {0xFE52, 0xB0}},  // dead_circumflex, degree
        {50, {0xFFE1}},        // Shift_L
        {65, {' '}},
        {108, {0xFE03}},  // ISO_Level3_Shift
    });
  }

  uint32_t keysymAt(int keycode, int level) override {
    auto it = keys_.find(keycode);
    return it == keys_.end() || level < 0 || level > 3 ? 0 : it->second[size_t(level)];
  }

  void pressKey(int keycode, bool down) override {
    events.emplace_back(keycode, down);
    if (!down) return;
    if (keysymAt(keycode, 0) == 0xFF7F) numLock = !numLock;
    if (keysymAt(keycode, 0) == 0xFFE5) capsLock = !capsLock;
  }

  bool isNumLockOn() override { return numLock; }
  bool isCapsLockOn() override { return capsLock; }

  std::vector<std::pair<int, bool>> events;
  bool numLock = false;
  bool capsLock = false;

 private:
  std::map<int, Levels> keys_;
};
