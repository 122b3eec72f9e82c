#include "rfb/InputFilter.h"

namespace rfb {

void InputFilter::keyEvent(uint32_t keysym, bool down) {
  if (next_) next_->keyEvent(keysym, down);
}

void InputFilter::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  if (next_) next_->pointerEvent(pos, buttonMask, relative);
}

void InputFilter::clientCutText(uint32_t length, const char* text) {
  if (next_) next_->clientCutText(length, text);
}

}  // namespace rfb
