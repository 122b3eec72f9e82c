#include "svr/InputRouter.h"

#include <algorithm>

#include "agent/SDesktop.h"
#include "plat/LogSrc.h"
#include "svr/KeyRemapper.h"

namespace svr {

namespace {

// The server's source, not one of its own: a log setting that names
// "SServerRfb" still shows how the server routes input.
plat::LogSrc vlog("SServerRfb");

constexpr uint32_t kIsoLeftTab = 0xFE20;
constexpr uint32_t kTab = 0xFF09;
constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kShiftR = 0xFFE2;

// Names the connection whose input is on its way for one call.
class SourceScope {
 public:
  SourceScope(SConn*& slot, SConn* conn) : slot_(slot) { slot_ = conn; }
  ~SourceScope() { slot_ = nullptr; }
  SourceScope(const SourceScope&) = delete;
  SourceScope& operator=(const SourceScope&) = delete;

 private:
  SConn*& slot_;
};

}  // namespace

void InputRouter::DesktopInput::keyEvent(uint32_t keysym, bool down) {
  desktop_->keyEvent(keysym, down);
}
void InputRouter::DesktopInput::pointerEvent(const plat::Point& pos, int buttonMask,
                                             bool relative) {
  desktop_->pointerEvent(pos, buttonMask, relative);
}
void InputRouter::DesktopInput::clientCutText(uint32_t length, const char* text) {
  desktop_->clientCutText(length, text);
}

InputRouter::InputRouter(agent::SDesktop* desktop)
    : desktop_(desktop), desktopInput_(desktop), holdOff_(this) {
  head_.setNext(&desktopInput_);
}

InputRouter::~InputRouter() = default;

void InputRouter::registerFilter(rfb::InputFilter* filter, bool add) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (add && it == filters_.end()) filters_.push_back(filter);
  if (!add && it != filters_.end()) filters_.erase(it);
  rfb::InputFilter* prev = &head_;
  for (rfb::InputFilter* f : filters_) {
    prev->setNext(f);
    prev = f;
  }
  prev->setNext(&desktopInput_);
}

void InputRouter::pointerEvent(SConn* conn, const plat::Point& pos, int buttonMask,
                               bool relative) {
  if (conn == pointerOwner_) {
    ownerPos_ = pos;
    ownerRelative_ = relative;
  }
  if (holdOff_.isRunning()) return;
  if (pointerOwner_ && pointerOwner_ != conn) return;
  pointerOwner_ = buttonMask ? conn : nullptr;
  ownerPos_ = pos;
  ownerRelative_ = relative;
  SourceScope scope(inputSource_, conn);
  head_.pointerEvent(pos, buttonMask, relative);
}

void InputRouter::keyEvent(SConn* conn, uint32_t keysym, bool down) {
  if (keysym == kShiftL || keysym == kShiftR) {
    if (down)
      shiftsHeld_.insert({conn, keysym});
    else
      shiftsHeld_.erase({conn, keysym});
  }
  if (holdOff_.isRunning()) return;
  SourceScope scope(inputSource_, conn);
  keysym = KeyRemapper::defInstance().remap(keysym);
  if (keysym != kIsoLeftTab) {
    head_.keyEvent(keysym, down);
    return;
  }
  // The desktop knows Tab with Shift, not ISO_Left_Tab. The added Shift is
  // the viewer's input too: it passes the filters (floor control, a
  // recording question) as the Tab does.
  const bool shiftHeld = !shiftsHeld_.empty();
  if (!shiftHeld) head_.keyEvent(kShiftL, true);
  head_.keyEvent(kTab, down);
  if (!shiftHeld) head_.keyEvent(kShiftL, false);
}

void InputRouter::clientCutText(SConn* conn, uint32_t length, const char* text) {
  SourceScope scope(inputSource_, conn);
  head_.clientCutText(length, text);
}

void InputRouter::releasePointer() {
  if (!pointerOwner_) return;
  pointerOwner_ = nullptr;
  if (ownerRelative_)
    desktop_->pointerEvent(plat::Point(0, 0), 0, true);
  else
    desktop_->pointerEvent(ownerPos_, 0, false);
}

void InputRouter::forget(const SConn* conn) {
  if (conn == pointerOwner_) releasePointer();
  if (conn == inputSource_) inputSource_ = nullptr;
  for (uint32_t k : {kShiftL, kShiftR})
    shiftsHeld_.erase({conn, k});
}

void InputRouter::holdOffViewers(int ms) {
  releasePointer();
  if (!holdOff_.isRunning()) vlog.write(100, "local input");
  holdOff_.start(ms);
}

bool InputRouter::handleTimeout(plat::Timer*) {
  vlog.write(100, "local input stopped");
  return false;
}

}  // namespace svr
