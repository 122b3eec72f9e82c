#pragma once

// An XKB keymap of the agent's own, built with libxkbcommon (bound at run
// time) from the system's keyboard settings, and the XKB state of the keys
// the agent has pressed on it. The key-event interpreter turns the viewers'
// keysyms into keycodes of this keymap; the keymap text goes to the
// compositor, so that both read the keycodes alike.

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string>

#include "rfb/KeyEventInterpreter.h"

namespace uilxkb {

class XkbKeyboard : private rfb::KeyEventInterpreter::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // A Linux evdev key code (the XKB keycode - 8), told before the state
    // takes the key, so that mods() still describes the state it is
    // pressed in.
    virtual void key(int keycode, bool down) = 0;
  };

  struct Mods {
    uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
  };

  // Builds keymap and state. Raises plat::Exception "libxkbcommon not
  // present or not supported", "Cannot create XKB keymap" or "Cannot
  // create XKB state", and plat::DynamicFnLoadFailed when a function the
  // later steps need is missing. callback: not owned; outlives this.
  explicit XkbKeyboard(Callback* callback);
  ~XkbKeyboard() override;
  XkbKeyboard(const XkbKeyboard&) = delete;
  XkbKeyboard& operator=(const XkbKeyboard&) = delete;

  void keyEvent(uint32_t keysym, bool down);

  // XKB text format, version 1 (no NUL counted in its size).
  const std::string& keymapText() const { return keymapText_; }
  Mods mods() const;
  // Locks the modifier that stands for Num Lock (mask 16).
  void lockNumLock();
  bool numLockOn() { return isNumLockOn(); }

  // The keyboard settings file, "/etc/default/keyboard" unless set; null
  // restores it.
  static void setSettingsFileForTests(const char* path);

  static constexpr uint32_t kNumLockMask = 16;

 private:
  // rfb::KeyEventInterpreter::Callback
  uint32_t keysymAt(int keycode, int level) override;
  void pressKey(int keycode, bool down) override;
  bool isNumLockOn() override;
  bool isCapsLockOn() override;

  void readSettings();
  void release();

  Callback* callback_;  // not owned
  rfb::KeyEventInterpreter keys_;
  xkb_context* context_ = nullptr;  // owned, with keymap_ and state_
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::string keymapText_;
  std::string model_, layout_, variant_, options_;
};

}  // namespace uilxkb
