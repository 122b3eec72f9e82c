#include "WlrPointerMgr.h"

#include <algorithm>
#include <cstdint>

#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

plat::LogSrc vlog("WlrPointerMgr");

// Linux input codes of the first three RFB buttons.
constexpr uint32_t kBtnLeft = 272;
constexpr uint32_t kBtnRight = 273;
constexpr uint32_t kBtnMiddle = 274;
constexpr uint32_t kButtonCodes[3] = {kBtnLeft, kBtnMiddle, kBtnRight};
constexpr uint32_t kAxisVertical = 0;
constexpr uint32_t kAxisSourceWheel = 0;
// One wheel step, in the compositor's scroll distance.
constexpr double kWheelStep = 15.0;

uint32_t inputTimeMs() {
  return uint32_t(plat::monoTime() / (plat::kTimeSecond / 1000));
}

}  // namespace

WlrPointerMgr::WlrPointerMgr(wl_display* display, zwlr_virtual_pointer_manager_v1* manager)
    : display_(display), manager_(manager) {}

WlrPointerMgr::~WlrPointerMgr() {
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
}

void WlrPointerMgr::setSeat(wl_seat* seat) {
  vlog.status("init");
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat);
  buttonMask_ = 0;
  zwlr_virtual_pointer_v1_axis_source(pointer_, kAxisSourceWheel);
  wl_display_flush(display_);
}

void WlrPointerMgr::pointerEvent(const plat::Point& pos, int buttonMask, bool relative,
                                 const rfb::Rect& frame) {
  if (!pointer_) return;
  uint32_t time = inputTimeMs();
  if (relative) {
    zwlr_virtual_pointer_v1_motion(pointer_, time, wl_fixed_from_int(pos.x),
                                   wl_fixed_from_int(pos.y));
  } else if (!frame.isEmpty()) {
    // The compositor ignores a move with an empty extent; a position left
    // of or above the frame would wrap to its far edge as unsigned.
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, time, uint32_t(std::max(0, pos.x)),
                                            uint32_t(std::max(0, pos.y)), uint32_t(frame.width()),
                                            uint32_t(frame.height()));
  }
  int changed = (buttonMask ^ buttonMask_) & 0x1f;
  for (int bit = 0; bit < 3; bit++) {
    if (!(changed & (1 << bit))) continue;
    bool down = buttonMask & (1 << bit);
    zwlr_virtual_pointer_v1_button(
        pointer_, time, kButtonCodes[bit],
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  }
  // A wheel step is the press; the release sends nothing.
  if ((changed & 0x08) && (buttonMask & 0x08))
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, kAxisVertical,
                                          wl_fixed_from_double(-kWheelStep), -1);
  if ((changed & 0x10) && (buttonMask & 0x10))
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, kAxisVertical,
                                          wl_fixed_from_double(kWheelStep), 1);
  buttonMask_ = buttonMask;
  zwlr_virtual_pointer_v1_frame(pointer_);
  wl_display_flush(display_);
}
