#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "rfb/DeadKeyUtil.h"
#include "rfb/KsmCallback_VSBug.h"

namespace plat {
class BoolParameter;
}

namespace rfb {

class UndoList;

// Turns a viewer's key events (X keysyms) into keycode presses on a desktop
// keyboard: finds a keycode producing the keysym, sets Shift and the third
// level as that keycode needs and restores them, keeps Num Lock and Caps
// Lock out of the way, types dead keys for missing characters, and sends
// each release to the keycode its press used.
class KeyEventInterpreter : private KsmCallback_VSBug {
 public:
  // The desktop's keyboard.
  class Callback {
   public:
    virtual ~Callback() = default;
    // The keysym at a keycode and shift level (0 to 3), 0 when none.
    virtual uint32_t keysymAt(int keycode, int level) = 0;
    virtual void pressKey(int keycode, bool down) = 0;
    virtual bool isNumLockOn() { return false; }
    virtual bool isCapsLockOn() { return false; }
    // A keycode producing keysym, or -1; level (may be null) is the level
    // to try first on entry and the level found on return.
    virtual int findKeycode(uint32_t keysym, int* level);
    // Binds a keysym no keycode produces; its keycode, or -1.
    virtual int addKeysym(uint32_t keysym);

    int minKeycode = 0;
    int maxKeycode = -1;
  };

  // callback: not owned; outlives the interpreter.
  explicit KeyEventInterpreter(Callback* callback);
  KeyEventInterpreter(const KeyEventInterpreter&) = delete;
  KeyEventInterpreter& operator=(const KeyEventInterpreter&) = delete;

  // Called whenever the desktop's keyboard map changes.
  void lookupLockKeys();
  // False when the key cannot be typed (nothing was injected).
  bool keyEvent(uint32_t keysym, bool down);
  // Releases every keycode still held for a keysym, lowest keysym first.
  void releasePressedKeys();

  bool isKeycodeDown(int keycode) const { return keycodesDown.count(keycode) != 0; }
  // The keysym, or its equivalent, is held.
  bool isHeld(uint32_t keysym) const;
  bool isShiftHeld() const;
  bool isLevel3Held() const;

  static plat::BoolParameter& alterShiftWithMods();

 private:
  void keyStateChanged(uint32_t key, bool down) override;
  // The only place that injects; keysym 0 leaves the held keysyms alone.
  void pressKey(int keycode, uint32_t keysym, bool down);
  bool typeKey(uint32_t keysym, bool down);
  bool typeLevel(uint32_t keysym, uint32_t trackAs);
  void setModifier(uint32_t a, uint32_t b, bool wantDown, UndoList& undo);
  int keycodeFor(uint32_t keysym) { return callback->findKeycode(keysym, nullptr); }

  Callback* callback;  // not owned
  int numLockKeycode = -1;
  int capsLockKeycode = -1;
  std::map<uint32_t, int> pressed;  // keysym held by the viewer -> keycode used
  std::set<int> keycodesDown;
  DeadKeyUtil deadKeys;
  bool composePending = false;  // Multi_key pressed, and the keyboard has none
};

// Scans the keyboard: the given level first over all keycodes, then levels
// 0 to 3; the first match wins and its level is stored.
int findKeycodeForKeysym(KeyEventInterpreter::Callback& callback, uint32_t keysym, int* level);

}  // namespace rfb
