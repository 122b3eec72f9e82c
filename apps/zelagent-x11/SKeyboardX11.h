#pragma once

// The viewers' keys on an X display, through XTEST: keysyms become keycode
// presses by the key-event interpreter over the display's keyboard map (XKB
// when the server has it, the core map otherwise), keysyms the map lacks are
// bound to empty keycodes, and the server's auto-repeat is off while the
// agent types so that a slow link does not repeat keys.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <set>
#include <vector>

#include "plat/Timer.h"
#include "rfb/KeyEventInterpreter.h"
#include "tx/TXDisplayManager.h"

namespace agentx11 {

class SKeyboardX11 : public plat::Timer::Callback,
                     public tx::TXEventHandler,
                     private rfb::KeyEventInterpreter::Callback {
 public:
  // Registers itself as a global handler of dm for map and XKB events.
  // dm: not owned; outlives the keyboard.
  explicit SKeyboardX11(tx::TXDisplayManager& dm);
  ~SKeyboardX11() override;
  SKeyboardX11(const SKeyboardX11&) = delete;
  SKeyboardX11& operator=(const SKeyboardX11&) = delete;

  // Reads the modifier state (without XKB, where no events track it).
  void start();
  void keyEvent(uint32_t keysym, bool down);
  void stop();  // releases held keys, restores auto-repeat

  // tx::TXEventHandler
  bool handleEvent(XEvent* ev) override;

  bool usesXkb() const { return xkb_ != nullptr; }

 private:
  bool handleTimeout(plat::Timer* timer) override;

  // rfb::KeyEventInterpreter::Callback
  uint32_t keysymAt(int keycode, int level) override;
  void pressKey(int keycode, bool down) override;
  bool isNumLockOn() override;
  bool isCapsLockOn() override;
  int findKeycode(uint32_t keysym, int* level) override;
  int addKeysym(uint32_t keysym) override;

  uint32_t xkbKeysymAt(int keycode, int level);
  // After any change of the keyboard map.
  void readMap();
  void lookupLockKeys();
  void queryModifiers();
  void suspendAutoRepeat();
  void restoreAutoRepeat();

  tx::TXDisplayManager& dm_;  // not owned
  Display* dpy_;              // dm_'s
  rfb::KeyEventInterpreter keys_;
  unsigned numLockMask_ = 0;
  unsigned modState_ = 0;  // X modifier bits
  plat::Timer autoRepeatTimer_;
  bool autoRepeatOffByUs_ = false;
  bool hasLevel3Shift_ = false;
  int numLockKeycode_ = -1;
  int capsLockKeycode_ = -1;
  std::set<int> keycodesDown_;
  // XKB: its event base and the client map (key types and symbols) of the
  // core keyboard; null without XKB.
  int xkbEventBase_ = 0;
  XkbDescPtr xkb_ = nullptr;
  int group_ = 0;
  // Without XKB: the core map of minKeycode..maxKeycode.
  std::vector<KeySym> coreMap_;
  int coreWidth_ = 0;
};

}  // namespace agentx11
