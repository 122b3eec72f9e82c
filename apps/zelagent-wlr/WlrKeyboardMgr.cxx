#include "WlrKeyboardMgr.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "io/OwnedFd.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/unix/SharedMemPosix.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace wlr {

namespace {

plat::LogSrc vlog("WlrKeyboardMgr");

const char kDefaultLedPathFormat[] = "/sys/class/leds/input%d::%s/brightness";
std::string ledPathFormat = kDefaultLedPathFormat;
constexpr int kMaxLedInput = 8;
// The keymap's format in the keymap request: XKB text, version 1.
constexpr uint32_t kKeymapFormatXkbV1 = 1;

uint32_t inputTimeMs() {
  return uint32_t(plat::monoTime() / (plat::kTimeSecond / 1000));
}

}  // namespace

void WlrKeyboardMgr::setLedPathFormatForTests(const char* format) {
  ledPathFormat = format ? format : kDefaultLedPathFormat;
}

WlrKeyboardMgr::WlrKeyboardMgr(wl_display* display, zwp_virtual_keyboard_manager_v1* manager)
    : display_(display), manager_(manager) {}

WlrKeyboardMgr::~WlrKeyboardMgr() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  // The manager has no destructor request.
  if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
}

void WlrKeyboardMgr::setSeat(wl_seat* seat) {
  vlog.status("init");
  if (keyboard_) {
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    keyboard_ = nullptr;
  }
  xkb_.reset();
  keymapSegment_.reset();
  auto xkb = std::make_unique<uilxkb::XkbKeyboard>(this);

  // The compositor reads the text up to its NUL, which the size counts.
  const std::string& text = xkb->keymapText();
  auto segment = std::make_unique<plat::SharedMemPosix>(uint32_t(text.size() + 1));
  memcpy(segment->data(), text.c_str(), text.size() + 1);
  // The compositor gets a read-only descriptor of its own.
  io::OwnedFd fd(shm_open(segment->name(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) throw plat::SystemException("shm_open", errno);

  // The keyboard is kept only once it has its keymap: a key before the
  // keymap is a protocol error that ends the connection.
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, fd.get(), segment->size());
  wl_display_flush(display_);
  keyboard_ = keyboard;
  xkb_ = std::move(xkb);
  keymapSegment_ = std::move(segment);

  if (numLockLedOn()) xkb_->lockNumLock();
}

bool WlrKeyboardMgr::numLockLedOn() const {
  for (int i = 0; i <= kMaxLedInput; i++) {
    char path[4096];
    snprintf(path, sizeof path, ledPathFormat.c_str(), i, "numlock");
    if (access(path, F_OK) != 0) continue;
    FILE* f = fopen(path, "re");
    if (!f) return false;
    char line[64];
    bool on = false;
    if (fgets(line, sizeof line, f)) {
      line[strcspn(line, "\n")] = '\0';
      on = strcmp(line, "1") == 0;
    }
    fclose(f);
    return on;
  }
  return false;
}

void WlrKeyboardMgr::keyEvent(uint32_t keysym, bool down) {
  if (!keyboard_ || !xkb_) return;
  xkb_->keyEvent(keysym, down);
  wl_display_flush(display_);
}

void WlrKeyboardMgr::key(int keycode, bool down) {
  if (!keyboard_) return;
  uilxkb::XkbKeyboard::Mods m = xkb_->mods();
  zwp_virtual_keyboard_v1_modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
  zwp_virtual_keyboard_v1_key(keyboard_, inputTimeMs(), uint32_t(keycode), down ? 1 : 0);
}

}  // namespace wlr
