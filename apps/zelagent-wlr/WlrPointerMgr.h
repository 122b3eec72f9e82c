#pragma once

// The viewers' pointer in a wlroots compositor, through a virtual pointer
// of the seat: moves (absolute within the frame, or relative), the RFB
// button mask as button presses and releases, and wheel steps.

#include <wayland-client.h>

#include "plat/Point.h"
#include "rfb/Rect.h"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

class WlrPointerMgr {
 public:
  // Takes the bound manager, destroyed with this. display: not owned;
  // outlives this.
  WlrPointerMgr(wl_display* display, zwlr_virtual_pointer_manager_v1* manager);
  ~WlrPointerMgr();
  WlrPointerMgr(const WlrPointerMgr&) = delete;
  WlrPointerMgr& operator=(const WlrPointerMgr&) = delete;

  // Makes the seat's virtual pointer. seat: not owned; outlives this.
  void setSeat(wl_seat* seat);
  // pos: within frame, or the movement when relative; bits 0 to 4 of
  // buttonMask are RFB buttons 1 to 5. Dropped until setSeat.
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative, const rfb::Rect& frame);

 private:
  wl_display* display_;                         // not owned
  zwlr_virtual_pointer_manager_v1* manager_;    // owned
  zwlr_virtual_pointer_v1* pointer_ = nullptr;  // owned; made for the seat
  int buttonMask_ = 0;                          // last mask sent
};
