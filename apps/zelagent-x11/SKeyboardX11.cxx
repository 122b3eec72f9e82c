/*
 * Injects keys by letting keys_ drive the private overrides: keyEvent passes a keysym in, and
 * lookups, new bindings and presses come back through findKeycode, keysymAt, addKeysym and
 * pressKey. These all read one cached copy of the keyboard map, so readMap has to run after each
 * map change, before the next lookup. modState_ and group_ follow the server by XKB events, or
 * modState_ by queryModifiers where XKB is absent. Auto-repeat is a setting of the whole server,
 * so autoRepeatOffByUs_ remembers whether it is ours to switch back on.
 */
#include "SKeyboardX11.h"

#include <X11/extensions/XTest.h>
#include <unistd.h>

#include "SPointerX11.h"
#include "plat/LogSrc.h"
#include "tx/ErrorCatcher.h"

namespace agentx11 {

namespace {

plat::LogSrc vlog("SKeyboardX11");

constexpr uint32_t kIsoLevel3Shift = 0xfe03;
constexpr uint32_t kModeSwitch = 0xff7e;
constexpr uint32_t kNumLock = 0xff7f;
constexpr uint32_t kCapsLock = 0xffe5;
// KEYSYM values have their top three bits clear; others draw a BadValue.
constexpr uint32_t kMaxKeysym = 0x1fffffff;
// Counted from a key event that leaves no keycode down, so the setting is not flipped for each
// letter of normal typing.
constexpr int kAutoRepeatBackMs = 3000;

}  // namespace

SKeyboardX11::SKeyboardX11(tx::TXDisplayManager& dm)
    : dm_(dm), dpy_(dm.display()), keys_(this), autoRepeatTimer_(this) {
  dm_.addGlobalHandler(this);
  XDisplayKeycodes(dpy_, &minKeycode, &maxKeycode);
  int opcode, errorBase;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  // If either the extension or the map is unavailable, xkb_ stays null, and that alone selects the
  // core-map paths everywhere else.
  if (XkbQueryExtension(dpy_, &opcode, &xkbEventBase_, &errorBase, &major, &minor)) {
    xkb_ = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb_) {
      unsigned events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask;
      XkbSelectEvents(dpy_, XkbUseCoreKbd, events, events);
      // Events report only later changes, so the current group and modifiers are fetched once
      // here, after the selection, and no change falls between the two.
      XkbStateRec state;
      if (XkbGetState(dpy_, XkbUseCoreKbd, &state) == Success) {
        group_ = state.group;
        modState_ = state.mods;
      }
    }
  }
  readMap();
  if (!xkb_) queryModifiers();
}

SKeyboardX11::~SKeyboardX11() {
  autoRepeatTimer_.stop();
  restoreAutoRepeat();
  dm_.removeGlobalHandler(this);
  if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
}

void SKeyboardX11::start() {
  if (!xkb_) queryModifiers();
}

// XQueryPointer is used for its modifier mask, not the position. It returns False when the pointer
// is on another screen, and modState_ then keeps its last value.
void SKeyboardX11::queryModifiers() {
  Window root, child;
  int rootX, rootY, winX, winY;
  unsigned mask = 0;
  if (XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rootX, &rootY, &winX, &winY,
                    &mask))
    modState_ = mask;
}

void SKeyboardX11::keyEvent(uint32_t keysym, bool down) {
  if (!haveXTest(dpy_)) return;
  keys_.keyEvent(keysym, down);
  // keys_ has already run pressKey by now, so an empty set means that nothing is held. Each such
  // event starts the delay again.
  if (keycodesDown_.empty()) autoRepeatTimer_.start(kAutoRepeatBackMs);
}

void SKeyboardX11::stop() {
  // Releases go out before auto-repeat comes back, or a key still held could start repeating on
  // the desktop.
  keys_.releasePressedKeys();
  autoRepeatTimer_.stop();
  restoreAutoRepeat();
  XFlush(dpy_);
  // Lets the server take the releases before the agent may go.
  usleep(100 * 1000);
}

bool SKeyboardX11::handleEvent(XEvent* ev) {
  if (ev->type == MappingNotify) {
    // The toolkit has refreshed Xlib's own copy already.
    readMap();
    return false;
  }
  // All XKB events share one X event type, the event base; xkb_type tells them apart. Each path
  // returns false, even for events used here.
  if (!xkb_ || ev->type != xkbEventBase_) return false;
  XkbEvent* xev = reinterpret_cast<XkbEvent*>(ev);
  switch (xev->any.xkb_type) {
    case XkbNewKeyboardNotify:
    case XkbMapNotify:
      readMap();
      break;
    case XkbStateNotify:
      group_ = xev->state.group;
      modState_ = xev->state.mods;
      break;
  }
  return false;
}

void SKeyboardX11::readMap() {
  if (xkb_) {
    // The new map is fetched before the old one is freed, so a failed request leaves the previous
    // map in use instead of none.
    XkbDescPtr fresh = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (fresh) {
      XkbFreeKeyboard(xkb_, 0, True);
      xkb_ = fresh;
    }
    minKeycode = xkb_->min_key_code;
    maxKeycode = xkb_->max_key_code;
  } else {
    XDisplayKeycodes(dpy_, &minKeycode, &maxKeycode);
    // Cleared first: if the request fails, coreWidth_ stays 0 and keysymAt finds nothing rather
    // than stale symbols.
    coreMap_.clear();
    coreWidth_ = 0;
    int width = 0;
    KeySym* syms =
        XGetKeyboardMapping(dpy_, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &width);
    if (syms) {
      if (width > 0) {
        coreWidth_ = width;
        coreMap_.assign(syms, syms + size_t(maxKeycode - minKeycode + 1) * size_t(width));
      }
      XFree(syms);
    }
  }
  // Has to follow the new map and precede lookupLockKeys, because findKeycode consults this flag.
  hasLevel3Shift_ = rfb::findKeycodeForKeysym(*this, kIsoLevel3Shift, nullptr) >= 0;
  lookupLockKeys();
}

void SKeyboardX11::lookupLockKeys() {
  keys_.lookupLockKeys();
  numLockKeycode_ = findKeycode(kNumLock, nullptr);
  capsLockKeycode_ = findKeycode(kCapsLock, nullptr);
  // Stays 0 when no key or modifier is found; isNumLockOn then reports false and the toggle in
  // pressKey changes nothing.
  numLockMask_ = 0;
  if (numLockKeycode_ < 0) return;
  XModifierKeymap* mods = XGetModifierMapping(dpy_);
  if (!mods) return;
  // The modifier map has eight rows, Shift, Lock, Control and Mod1 to Mod5, and the row number is
  // the bit number: a key found in row 4 gives 1 << 4 = 0x10, which is Mod2Mask.
  for (int i = 0; i < 8 && !numLockMask_; i++)
    for (int j = 0; j < mods->max_keypermod; j++)
      if (mods->modifiermap[i * mods->max_keypermod + j] == numLockKeycode_) {
        numLockMask_ = 1u << i;
        break;
      }
  XFreeModifiermap(mods);
}

uint32_t SKeyboardX11::keysymAt(int keycode, int level) {
  if (keycode < minKeycode || keycode > maxKeycode || level < 0) return 0;
  if (xkb_) return xkbKeysymAt(keycode, level);
  if (level >= coreWidth_) return 0;
  // Rows of coreWidth_ symbols, one row per keycode. With minKeycode 8 and width 4, keycode 10 at
  // level 1 is entry 2 * 4 + 1 = 9.
  size_t i = size_t(keycode - minKeycode) * size_t(coreWidth_) + size_t(level);
  return i < coreMap_.size() ? uint32_t(coreMap_[i]) : 0;
}

uint32_t SKeyboardX11::xkbKeysymAt(int keycode, int level) {
  XkbClientMapPtr map = xkb_->map;
  if (!map || !map->key_sym_map || keycode < xkb_->min_key_code || keycode > xkb_->max_key_code)
    return 0;
  const XkbSymMapRec& key = map->key_sym_map[keycode];
  int groups = XkbNumGroups(key.group_info);
  if (groups <= 0) return 0;
  if (groups > XkbNumKbdGroups) groups = XkbNumKbdGroups;
  int group = group_;
  // A key may have fewer groups than the keyboard's active one, and its group_info says which to
  // use instead. With group 3 active and two groups on the key, clamping gives 1, and so does
  // wrapping, 3 % 2.
  if (group < 0 || group >= groups) {
    switch (XkbOutOfRangeGroupAction(key.group_info)) {
      case XkbClampIntoRange:
        group = groups - 1;
        break;
      case XkbRedirectIntoRange:
        group = XkbOutOfRangeGroupNumber(key.group_info);
        if (group >= groups) group = 0;
        break;
      default:
        group = (group < 0 ? -group : group) % groups;
        break;
    }
  }
  int typeIndex = key.kt_index[group];
  if (!map->types || typeIndex >= map->num_types) return 0;
  int levels = map->types[typeIndex].num_levels;
  if (level >= levels) {
    // A key with a single level, such as Return, gives the same symbol with Shift, so level 1
    // reads level 0.
    if (level == 1 && levels == 1) {
      level = 0;
    } else {
      return 0;
    }
  }
  int width = key.width;
  // Each group takes width slots whatever its own type needs; a level past that would read the
  // next group's symbols.
  if (level >= width) return 0;
  size_t i = size_t(key.offset) + size_t(group) * size_t(width) + size_t(level);
  if (!map->syms || i >= map->size_syms) return 0;
  return uint32_t(map->syms[i]);
}

void SKeyboardX11::pressKey(int keycode, bool down) {
  // The server answers a keycode outside its range with a BadValue error.
  if (keycode < minKeycode || keycode > maxKeycode) return;
  if (down) {
    // The lock state is flipped at once, since the server's own report comes later; a lookup made
    // in between must see the new state. A state event then overwrites this value.
    if (keycode == numLockKeycode_) modState_ ^= numLockMask_;
    if (keycode == capsLockKeycode_) modState_ ^= LockMask;
    suspendAutoRepeat();
    // A second press without a release would be lost on the server.
    if (keys_.isKeycodeDown(keycode)) XTestFakeKeyEvent(dpy_, unsigned(keycode), False, 0);
    keycodesDown_.insert(keycode);
  } else {
    keycodesDown_.erase(keycode);
  }
  XTestFakeKeyEvent(dpy_, unsigned(keycode), down, 0);
}

// Without XKB no event tells of the local user's lock keys: ask the server.
bool SKeyboardX11::isNumLockOn() {
  if (!xkb_) queryModifiers();
  return (modState_ & numLockMask_) != 0;
}

bool SKeyboardX11::isCapsLockOn() {
  if (!xkb_) queryModifiers();
  return (modState_ & LockMask) != 0;
}

int SKeyboardX11::findKeycode(uint32_t keysym, int* level) {
  // NoSymbol is what every empty slot of the map holds.
  if (keysym == 0) return -1;
  // Where the map has kIsoLevel3Shift, kModeSwitch is reported as absent.
  if (keysym == kModeSwitch && hasLevel3Shift_) return -1;
  return rfb::findKeycodeForKeysym(*this, keysym, level);
}

int SKeyboardX11::addKeysym(uint32_t keysym) {
  if (keysym == 0 || keysym > kMaxKeysym || minKeycode > maxKeycode) return -1;
  int count = maxKeycode - minKeycode + 1;
  int width = 0;
  // Read afresh from the server rather than from the cache, so that a keycode bound by another
  // client in the meantime is not taken for empty.
  KeySym* syms = XGetKeyboardMapping(dpy_, KeyCode(minKeycode), count, &width);
  int keycode = -1;
  if (width <= 0) {
    keycode = maxKeycode;
  } else if (syms) {
    // Searches down from the highest keycode. A keycode counts as empty only if every symbol in
    // its row is NoSymbol, so no partly used key is overwritten.
    for (int kc = maxKeycode; kc >= minKeycode && keycode < 0; kc--) {
      const KeySym* row = syms + size_t(kc - minKeycode) * size_t(width);
      bool empty = true;
      for (int i = 0; i < width && empty; i++)
        empty = row[i] == NoSymbol;
      if (empty) keycode = kc;
    }
  }
  if (syms) XFree(syms);
  if (keycode < 0) {
    vlog.status("Keyboard mapping full - ignoring unknown keysym 0x%x", keysym);
    return -1;
  }
  // Both levels: XKB, and Xlib's core translation, read a lone keysym with
  // a case partner as the pair (lower, upper), so an added capital would
  // type its small letter without Shift, and an added small letter its
  // capital with it.
  if (width < 2) width = 2;
  std::vector<KeySym> row(size_t(width), NoSymbol);
  row[0] = row[1] = keysym;
  {
    tx::ErrorCatcher catcher(dpy_);
    XChangeKeyboardMapping(dpy_, keycode, width, row.data(), 1);
    // Errors arrive asynchronously; the round trip makes a refusal show up while the catcher is
    // still in place.
    XSync(dpy_, False);
    if (catcher.lastError()) return -1;
  }
  vlog.status("Added unknown keysym 0x%x to keycode %d", keysym, keycode);
  // The server's MappingNotify follows; a second press of the keysym
  // before it arrives must find the key already.
  readMap();
  return keycode;
}

void SKeyboardX11::suspendAutoRepeat() {
  if (autoRepeatOffByUs_) return;
  XKeyboardState state;
  XGetKeyboardControl(dpy_, &state);
  // A user who switched it off keeps it off.
  if (state.global_auto_repeat != AutoRepeatModeOn) return;
  autoRepeatTimer_.stop();
  autoRepeatOffByUs_ = true;
  XKeyboardControl control;
  control.auto_repeat_mode = AutoRepeatModeOff;
  XChangeKeyboardControl(dpy_, KBAutoRepeatMode, &control);
}

// Does nothing unless suspendAutoRepeat switched the setting off, so it may be called at any time
// and twice in a row.
void SKeyboardX11::restoreAutoRepeat() {
  if (!autoRepeatOffByUs_) return;
  autoRepeatOffByUs_ = false;
  XKeyboardControl control;
  control.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(dpy_, KBAutoRepeatMode, &control);
}

bool SKeyboardX11::handleTimeout(plat::Timer*) {
  restoreAutoRepeat();
  // Nothing else here would send the request, which could otherwise wait in Xlib's buffer.
  XFlush(dpy_);
  return false;
}

}  // namespace agentx11
