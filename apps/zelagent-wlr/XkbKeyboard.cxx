#include "XkbKeyboard.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/DynFn.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace uilxkb {

namespace {

plat::LogSrc vlog("XkbKeyboard");

const char kXkbCommon[] = "xkbcommon[0]";
const char kDefaultSettingsFile[] = "/etc/default/keyboard";
std::string settingsFile = kDefaultSettingsFile;

// Seeds the keycode range when the library cannot tell its maximum.
constexpr int kPresetMaxKeycode = 767;
constexpr int kPresetMinKeycode = 8;

// One binding per function, made on first use (a function-local static is
// initialised once) and released at exit.
#define XKB_BINDING(name)                                                         \
  const plat::DynFnBinding<decltype(::name)>& name##Binding() {                   \
    static const plat::DynFnBinding<decltype(::name)> binding(kXkbCommon, #name); \
    return binding;                                                               \
  }

XKB_BINDING(xkb_context_new)
XKB_BINDING(xkb_context_unref)
XKB_BINDING(xkb_keymap_new_from_names)
XKB_BINDING(xkb_keymap_get_as_string)
XKB_BINDING(xkb_keymap_key_get_syms_by_level)
XKB_BINDING(xkb_keymap_min_keycode)
XKB_BINDING(xkb_keymap_max_keycode)
XKB_BINDING(xkb_keymap_unref)
XKB_BINDING(xkb_state_new)
XKB_BINDING(xkb_state_update_key)
XKB_BINDING(xkb_state_update_mask)
XKB_BINDING(xkb_state_mod_name_is_active)
XKB_BINDING(xkb_state_serialize_mods)
XKB_BINDING(xkb_state_serialize_layout)
XKB_BINDING(xkb_state_unref)

#undef XKB_BINDING

// What every keyboard needs from the library; without one of them there
// is no keyboard at all.
bool haveCoreFunctions() {
  return xkb_context_newBinding().get() && xkb_context_unrefBinding().get() &&
         xkb_keymap_new_from_namesBinding().get() &&
         xkb_keymap_key_get_syms_by_levelBinding().get() && xkb_keymap_unrefBinding().get() &&
         xkb_state_update_keyBinding().get() && xkb_state_mod_name_is_activeBinding().get() &&
         xkb_state_unrefBinding().get();
}

std::string withoutQuotes(const std::string& value) {
  std::string out;
  for (char c : value)
    if (c != '"') out += c;
  return out;
}

}  // namespace

void XkbKeyboard::setSettingsFileForTests(const char* path) {
  settingsFile = path ? path : kDefaultSettingsFile;
}

XkbKeyboard::XkbKeyboard(Callback* callback) : callback_(callback), keys_(this) {
  maxKeycode = kPresetMaxKeycode;
  if (!haveCoreFunctions()) throw plat::Exception("libxkbcommon not present or not supported");
  try {
    context_ = xkb_context_newBinding().get()(XKB_CONTEXT_NO_FLAGS);
    if (!context_) throw plat::Exception("Cannot create XKB keymap");
    readSettings();
    vlog.status("Creating XKB keymap rules:%s model:%s layout:%s variant:%s options:%s", "evdev",
                model_.c_str(), layout_.c_str(), variant_.c_str(), options_.c_str());
    xkb_rule_names names = {"evdev", model_.c_str(), layout_.c_str(), variant_.c_str(),
                            options_.c_str()};
    auto newFromNames = xkb_keymap_new_from_namesBinding().get();
    keymap_ = newFromNames(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) {
      vlog.error("Keymap creation failed, using default");
      keymap_ = newFromNames(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
      if (!keymap_) throw plat::Exception("Cannot create XKB keymap");
    }

    minKeycode = kPresetMinKeycode;
    if (auto fn = xkb_keymap_min_keycodeBinding().get()) minKeycode = int(fn(keymap_));
    if (auto fn = xkb_keymap_max_keycodeBinding().get()) maxKeycode = int(fn(keymap_));

    state_ = xkb_state_newBinding().require()(keymap_);
    if (!state_) throw plat::Exception("Cannot create XKB state");
    char* text = xkb_keymap_get_as_stringBinding().require()(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) throw plat::Exception("Cannot create XKB keymap");
    keymapText_ = text;
    free(text);
    keys_.lookupLockKeys();
  } catch (...) {
    release();
    throw;
  }
}

XkbKeyboard::~XkbKeyboard() {
  release();
}

void XkbKeyboard::release() {
  if (state_) xkb_state_unrefBinding().get()(state_);
  if (keymap_) xkb_keymap_unrefBinding().get()(keymap_);
  if (context_) xkb_context_unrefBinding().get()(context_);
  state_ = nullptr;
  keymap_ = nullptr;
  context_ = nullptr;
}

void XkbKeyboard::readSettings() {
  FILE* f = fopen(settingsFile.c_str(), "re");
  if (!f) {
    plat::SystemException e(settingsFile.c_str(), errno);
    vlog.error("Unable to load keyboard info (%s) - using defaults", e.message());
    return;
  }
  std::string model, layout, variant, options;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  errno = 0;
  while ((length = getline(&line, &capacity, f)) >= 0) {
    std::string text(line, size_t(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string name = text.substr(0, eq);
    std::string value = withoutQuotes(text.substr(eq + 1));
    if (name == "XKBMODEL") {
      model = value;
    } else if (name == "XKBLAYOUT") {
      layout = value;
    } else if (name == "XKBVARIANT") {
      variant = value;
    } else if (name == "XKBOPTIONS") {
      options = value;
    }
  }
  int err = ferror(f) ? errno : 0;
  free(line);
  fclose(f);
  if (err) {
    plat::SystemException e(settingsFile.c_str(), err);
    vlog.error("Unable to load keyboard info (%s) - using defaults", e.message());
    return;
  }
  model_ = model;
  layout_ = layout;
  variant_ = variant;
  options_ = options;
}

void XkbKeyboard::keyEvent(uint32_t keysym, bool down) {
  keys_.keyEvent(keysym, down);
}

XkbKeyboard::Mods XkbKeyboard::mods() const {
  auto serialize = xkb_state_serialize_modsBinding().require();
  Mods m;
  m.depressed = serialize(state_, XKB_STATE_MODS_DEPRESSED);
  m.latched = serialize(state_, XKB_STATE_MODS_LATCHED);
  m.locked = serialize(state_, XKB_STATE_MODS_LOCKED);
  m.group = xkb_state_serialize_layoutBinding().require()(state_, XKB_STATE_LAYOUT_EFFECTIVE);
  return m;
}

void XkbKeyboard::lockNumLock() {
  xkb_state_update_maskBinding().require()(state_, 0, 0, kNumLockMask, 0, 0, 0);
}

uint32_t XkbKeyboard::keysymAt(int keycode, int level) {
  if (keycode < minKeycode || keycode > maxKeycode || level < 0) return 0;
  const xkb_keysym_t* syms = nullptr;
  int count = xkb_keymap_key_get_syms_by_levelBinding().get()(keymap_, xkb_keycode_t(keycode), 0,
                                                              xkb_level_index_t(level), &syms);
  return count > 0 && syms ? syms[0] : 0;
}

void XkbKeyboard::pressKey(int keycode, bool down) {
  callback_->key(keycode - 8, down);
  xkb_state_update_keyBinding().get()(state_, xkb_keycode_t(keycode),
                                      down ? XKB_KEY_DOWN : XKB_KEY_UP);
}

bool XkbKeyboard::isNumLockOn() {
  return (xkb_state_serialize_modsBinding().require()(state_, XKB_STATE_MODS_EFFECTIVE) &
          kNumLockMask) != 0;
}

bool XkbKeyboard::isCapsLockOn() {
  return xkb_state_mod_name_is_activeBinding().get()(state_, XKB_MOD_NAME_CAPS,
                                                     XKB_STATE_MODS_EFFECTIVE) > 0;
}

}  // namespace uilxkb
