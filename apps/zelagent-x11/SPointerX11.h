#pragma once

// The viewers' pointer on an X display, through XTEST: moves (absolute or
// relative), the RFB button mask as X button presses and releases after the
// X pointer mapping, and, while started, polls of the pointer position that
// tell the desktop where the cursor is and when the local user moved it.

#include <X11/Xlib.h>

#include "plat/Point.h"
#include "plat/Timer.h"

namespace plat {
class BoolParameter;
class IntParameter;
}  // namespace plat

namespace agentx11 {

// Whether the display has XTEST; probed once per process, the desktop's
// capture shares the answer.
bool haveXTest(Display* dpy);

class SPointerX11Callback {
 public:
  virtual ~SPointerX11Callback() = default;
  virtual void cursorPosChanged(
      const plat::Point& pos) = 0;    // the desktop reports it to its server
  virtual void localInputSeen() = 0;  // the local user moved the pointer
};

class SPointerX11 : public plat::Timer::Callback {
 public:
  // dpy, callback: not owned; outlive the pointer.
  SPointerX11(Display* dpy, SPointerX11Callback* callback);
  ~SPointerX11() override;
  SPointerX11(const SPointerX11&) = delete;
  SPointerX11& operator=(const SPointerX11&) = delete;

  // Reports the pointer's position; then the poll timer (PollCursorTime)
  // runs while started, reporting each change; 0 polls never.
  void start();
  void stop();
  // pos: the position, or the delta when relative; bits of buttonMask are
  // RFB buttons 1 to 8.
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative);

  static plat::IntParameter& pollCursorTime();
  static plat::BoolParameter& usePointerMapping();

 private:
  bool handleTimeout(plat::Timer* timer) override;
  bool queryPointer(plat::Point* pos);
  void injectButtons(int buttonMask);

  Display* dpy_;                   // not owned
  SPointerX11Callback* callback_;  // not owned
  int buttonMask_ = 0;
  plat::Point pos_;  // last known pointer position
  bool posChanged_ = false;
  plat::Timer pollTimer_;
};

}  // namespace agentx11
