#include "rfb/KeyEventInterpreter.h"

#include <vector>

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "rfb/UndoList.h"
#include "rfb/keysymUtils.h"
#include "rfb/rfbMessages.h"

namespace rfb {

namespace {

plat::LogSrc vlog("KeyEventInterpreter");

const int kTextsRegistered = registerMessages();

plat::BoolParameter alterShiftWithModsParam("AlterShiftWithMods",
                                            plat::LocKey("rfb_param_alter_shift_with_mods"), true);

constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kShiftR = 0xFFE2;
constexpr uint32_t kControlL = 0xFFE3;
constexpr uint32_t kCapsLock = 0xFFE5;
constexpr uint32_t kAltL = 0xFFE9;
constexpr uint32_t kSuperL = 0xFFEB;
constexpr uint32_t kIsoLevel3Shift = 0xFE03;
constexpr uint32_t kModeSwitch = 0xFF7E;
constexpr uint32_t kNumLock = 0xFF7F;
constexpr uint32_t kMultiKey = 0xFF20;
constexpr uint32_t kTab = 0xFF09;
constexpr uint32_t kF1 = 0xFFBE;
constexpr uint32_t kF12 = 0xFFC9;

}  // namespace

int findKeycodeForKeysym(KeyEventInterpreter::Callback& callback, uint32_t keysym, int* level) {
  int given = level ? *level : -1;
  if (given >= 0) {
    for (int kc = callback.minKeycode; kc <= callback.maxKeycode; kc++)
      if (callback.keysymAt(kc, given) == keysym) return kc;
  }
  for (int l = 0; l < 4; l++) {
    if (l == given) continue;
    for (int kc = callback.minKeycode; kc <= callback.maxKeycode; kc++) {
      if (callback.keysymAt(kc, l) == keysym) {
        if (level) *level = l;
        return kc;
      }
    }
  }
  return -1;
}

int KeyEventInterpreter::Callback::findKeycode(uint32_t keysym, int* level) {
  return findKeycodeForKeysym(*this, keysym, level);
}

int KeyEventInterpreter::Callback::addKeysym(uint32_t) {
  return -1;
}

plat::BoolParameter& KeyEventInterpreter::alterShiftWithMods() {
  return alterShiftWithModsParam;
}

KeyEventInterpreter::KeyEventInterpreter(Callback* callback_) : callback(callback_) {}

void KeyEventInterpreter::lookupLockKeys() {
  numLockKeycode = keycodeFor(kNumLock);
  capsLockKeycode = keycodeFor(kCapsLock);
}

void KeyEventInterpreter::keyStateChanged(uint32_t key, bool down) {
  pressKey(int(key), 0, down);
}

void KeyEventInterpreter::pressKey(int keycode, uint32_t keysym, bool down) {
  if (keycode < 0) return;
  vlog.debugVerbose("keysym 0x%04x keycode %3d down %d", keysym, keycode, int(down));
  callback->pressKey(keycode, down);
  if (keysym != 0) {
    if (down) {
      pressed[keysym] = keycode;
    } else {
      pressed.erase(keysym);
    }
  }
  if (down) {
    keycodesDown.insert(keycode);
  } else {
    keycodesDown.erase(keycode);
  }
}

bool KeyEventInterpreter::isHeld(uint32_t keysym) const {
  if (pressed.count(keysym)) return true;
  uint32_t equivalent = equivalentKeysym(keysym);
  return equivalent != 0 && pressed.count(equivalent) != 0;
}

bool KeyEventInterpreter::isShiftHeld() const {
  return isHeld(kShiftL) || isHeld(kShiftR);
}

bool KeyEventInterpreter::isLevel3Held() const {
  return isHeld(kIsoLevel3Shift) || isHeld(kModeSwitch);
}

bool KeyEventInterpreter::keyEvent(uint32_t keysym, bool down) {
  if (composePending && !isModifierKeysym(keysym)) {
    if (!down) {
      typeKey(keysym, false);
      return true;
    }
    composePending = false;
    if (uint32_t dead = deadKeys.deadForSpacing(keysym)) {
      typeKey(dead, true);
      typeKey(dead, false);
      return true;
    }
    if (typeKey(keysym, true)) return true;
  } else {
    if (!down) {
      typeKey(keysym, false);
      return true;
    }
    if (typeKey(keysym, true)) return true;
  }

  // No key for it: try a dead key and a base key.
  uint32_t dead = 0, base = 0;
  if (deadKeys.compose(keysym, &dead, &base) && keycodeFor(dead) >= 0 && keycodeFor(base) >= 0) {
    typeKey(dead, true);
    typeKey(dead, false);
    typeKey(base, true);
    typeKey(base, false);
    return true;
  }

  int keycode = callback->addKeysym(keysym);
  if (keycode >= 0) {
    // Released with the viewer's release.
    pressKey(keycode, keysym, true);
    return true;
  }

  if (keysym == kMultiKey) {
    composePending = true;
    return true;
  }
  return false;
}

bool KeyEventInterpreter::typeKey(uint32_t keysym, bool down) {
  auto held = pressed.find(keysym);
  if (held != pressed.end()) {
    if (!down) {
      pressKey(held->second, keysym, false);
      return true;
    }
    if (isModifierKeysym(keysym)) return true;
    // Another press of a held key is auto-repeat: type it again.
  }
  if (!down) return true;
  if (typeLevel(keysym, keysym)) return true;
  uint32_t equivalent = equivalentKeysym(keysym);
  return equivalent != 0 && typeLevel(equivalent, keysym);
}

bool KeyEventInterpreter::typeLevel(uint32_t k, uint32_t trackAs) {
  // The viewer sends keysyms already cased.
  if (k == kCapsLock) return true;
  if (callback->isCapsLockOn()) {
    pressKey(capsLockKeycode, 0, true);
    pressKey(capsLockKeycode, 0, false);
  }

  const bool keypad = isKeypadKeysym(k);
  const bool numLockOn = keypad && callback->isNumLockOn();
  int flags = 0;
  if (keypad) {
    flags = numLockOn ? 1 : 0;
  } else {
    if (isShiftHeld()) flags |= 1;
    if (isLevel3Held()) flags |= 2;
  }

  int level = flags;
  int keycode = callback->findKeycode(k, &level);
  if (keycode < 0) return false;

  int want = level;
  if (k >= kF1 && k <= kF12) {
    // Shift+F1 stays Shift+F1.
    want = flags;
  } else {
    // A shortcut such as Ctrl+! keeps the viewer's Shift state unless asked.
    if (!alterShiftWithModsParam.getTypedValue() &&
        (isHeld(kControlL) || isHeld(kAltL) || isHeld(kSuperL))) {
      want = flags;
    }
    if (k == kTab && isShiftHeld()) want |= 1;
  }

  {
    UndoList undo(*this);
    if (!keypad) {
      setModifier(kShiftL, kShiftR, want & 1, undo);
      setModifier(kIsoLevel3Shift, kModeSwitch, want & 2, undo);
    } else if (numLockOn != bool(want & 1)) {
      UndoList shiftUndo(*this);
      setModifier(kShiftL, kShiftR, false, shiftUndo);
      pressKey(numLockKeycode, 0, true);
      pressKey(numLockKeycode, 0, false);
    }
    pressKey(keycode, trackAs, true);
  }
  return true;
}

void KeyEventInterpreter::setModifier(uint32_t a, uint32_t b, bool wantDown, UndoList& undo) {
  if (wantDown) {
    if (pressed.count(a) || pressed.count(b)) return;
    int keycode = keycodeFor(a);
    if (keycode < 0) keycode = keycodeFor(b);
    if (keycode >= 0) undo.push(uint32_t(keycode), true);
    return;
  }
  for (uint32_t k : {a, b}) {
    auto held = pressed.find(k);
    if (held != pressed.end()) undo.push(uint32_t(held->second), false);
  }
}

void KeyEventInterpreter::releasePressedKeys() {
  std::vector<int> keycodes;
  for (const auto& [keysym, keycode] : pressed)
    keycodes.push_back(keycode);
  pressed.clear();
  for (int keycode : keycodes) {
    vlog.debugVerbose("releasePressedKeys: keycode %3d", keycode);
    pressKey(keycode, 0, false);
  }
}

}  // namespace rfb
