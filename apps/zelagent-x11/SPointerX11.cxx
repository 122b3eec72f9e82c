/*
 * Injects pointer motion and buttons and watches where the pointer really is. pos_ is shared by
 * both sides: pointerEvent stores the position it injected, and handleTimeout takes any other
 * position it finds for the local user's doing. Changes from either side set posChanged_, and the
 * next poll reports them to the callback in one call.
 */
#include "SPointerX11.h"

#include <X11/extensions/XTest.h>

#include "agent/agentMessages.h"
#include "plat/ConfigParameter.h"

namespace agentx11 {

namespace {

// Defined above the parameters because initialisers within a source file run in order: the texts
// are registered before a parameter names one by its key.
[[maybe_unused]] const int kTextsRegistered = agent::registerMessages();

plat::IntParameter pollCursorTimeParam("PollCursorTime", plat::LocKey("svr_param_pollcursortime"),
                                       100, false, nullptr, 0, 2147483647);
plat::BoolParameter usePointerMappingParam(
    "UsePointerMapping", "Take the X11 pointer mapping into account when injecting button presses",
    true);

// An RFB button mask has eight buttons.
constexpr int kMaxButtons = 8;

bool xtestProbed = false;
bool xtestPresent = false;

}  // namespace

bool haveXTest(Display* dpy) {
  if (!xtestProbed) {
    int eventBase, errorBase, major, minor;
    xtestPresent = XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor);
    xtestProbed = true;
  }
  return xtestPresent;
}

plat::IntParameter& SPointerX11::pollCursorTime() {
  return pollCursorTimeParam;
}

plat::BoolParameter& SPointerX11::usePointerMapping() {
  return usePointerMappingParam;
}

SPointerX11::SPointerX11(Display* dpy, SPointerX11Callback* callback)
    : dpy_(dpy), callback_(callback), pollTimer_(this) {}

SPointerX11::~SPointerX11() = default;

void SPointerX11::start() {
  // Where the desktop's pointer is now, not where the last session left it:
  // it may have moved meanwhile.
  posChanged_ = false;
  if (callback_ && queryPointer(&pos_)) callback_->cursorPosChanged(pos_);
  int ms = pollCursorTimeParam.getTypedValue();
  // Without a callback the timer never runs, which is why handleTimeout can use callback_
  // unchecked.
  if (ms <= 0 || !callback_) {
    pollTimer_.stop();
    return;
  }
  pollTimer_.start(ms);
}

void SPointerX11::stop() {
  pollTimer_.stop();
}

bool SPointerX11::queryPointer(plat::Point* pos) {
  Window root, child;
  int rootX, rootY, winX, winY;
  unsigned mask;
  if (!XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rootX, &rootY, &winX, &winY,
                     &mask))
    return false;  // on another screen
  *pos = plat::Point(rootX, rootY);
  return true;
}

void SPointerX11::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  if (!haveXTest(dpy_)) return;
  plat::Point previous = pos_;
  plat::Point now = pos_;
  if (relative) {
    if (pos.x != 0 || pos.y != 0) {
      XTestFakeRelativeMotionEvent(dpy_, pos.x, pos.y, 0);
      // The server may accelerate or clip a relative move, so the result is asked for, not
      // computed. If the query fails, the old position stays.
      queryPointer(&now);
    }
  } else {
    if (pos != pos_) XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), pos.x, pos.y, 0);
    now = pos;
  }
  // Buttons follow the motion so that a click lands at the new position. injectButtons compares
  // against the old buttonMask_, which is therefore updated only afterwards.
  if (buttonMask != buttonMask_) injectButtons(buttonMask);
  buttonMask_ = buttonMask;
  pos_ = now;
  if (now != previous) posChanged_ = true;
}

void SPointerX11::injectButtons(int buttonMask) {
  unsigned char map[256];
  int buttons = XGetPointerMapping(dpy_, map, sizeof(map));
  if (buttons > kMaxButtons) buttons = kMaxButtons;
  bool mapped = usePointerMappingParam.getTypedValue();
  for (int i = 1; i <= buttons; i++) {
    // XTEST takes physical buttons, which the server then maps to logical ones, so the search is
    // for the physical button behind each RFB bit. With a left-handed map of 3, 2, 1, RFB button 1
    // is bit 0 and is injected as physical button 3.
    int c = mapped ? map[i - 1] : i;
    // A logical button outside the RFB mask has no bit to follow.
    if (c < 1 || c > kMaxButtons) continue;
    int bit = 1 << (c - 1);
    if ((buttonMask_ ^ buttonMask) & bit) XTestFakeButtonEvent(dpy_, i, (buttonMask & bit) != 0, 0);
  }
}

bool SPointerX11::handleTimeout(plat::Timer*) {
  plat::Point now;
  if (queryPointer(&now) && now != pos_) {
    pos_ = now;
    posChanged_ = true;
    callback_->localInputSeen();
  }
  if (posChanged_) {
    posChanged_ = false;
    callback_->cursorPosChanged(pos_);
  }
  return true;
}

}  // namespace agentx11
