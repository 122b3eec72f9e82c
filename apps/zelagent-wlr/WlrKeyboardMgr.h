#pragma once

// The viewers' keys in a wlroots compositor, through a virtual keyboard of
// the seat. The agent builds its own XKB keymap, uploads it as the virtual
// keyboard's keymap, and types keysyms as keycodes of that keymap with its
// modifier state, so that the compositor reads each key as the agent meant.

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>

#include "XkbKeyboard.h"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace plat {
class SharedMemPosix;
}

namespace wlr {

class WlrKeyboardMgr : public uilxkb::XkbKeyboard::Callback {
 public:
  // Takes the bound manager, destroyed with this. display: not owned;
  // outlives this.
  WlrKeyboardMgr(wl_display* display, zwp_virtual_keyboard_manager_v1* manager);
  ~WlrKeyboardMgr() override;
  WlrKeyboardMgr(const WlrKeyboardMgr&) = delete;
  WlrKeyboardMgr& operator=(const WlrKeyboardMgr&) = delete;

  // Builds the keymap, makes the seat's virtual keyboard and gives it the
  // keymap. Raises the keymap's failures (see XkbKeyboard) and those of
  // the keymap segment. seat: not owned; outlives this.
  void setSeat(wl_seat* seat);
  // Dropped until setSeat has succeeded.
  void keyEvent(uint32_t keysym, bool down);

  // The Num Lock LED files, "/sys/class/leds/input%d::%s/brightness" unless
  // set (with a %d for the number and a %s for "numlock"); null restores it.
  static void setLedPathFormatForTests(const char* format);

 private:
  // uilxkb::XkbKeyboard::Callback
  void key(int keycode, bool down) override;

  bool numLockLedOn() const;

  wl_display* display_;                          // not owned
  zwp_virtual_keyboard_manager_v1* manager_;     // owned
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;  // owned; made for the seat
  std::unique_ptr<uilxkb::XkbKeyboard> xkb_;
  std::unique_ptr<plat::SharedMemPosix> keymapSegment_;
};

}  // namespace wlr
