#include "rfb/InputHandler.h"

namespace rfb {

void InputHandler::keyEvent(uint32_t, bool) {}

void InputHandler::pointerEvent(const plat::Point&, int, bool) {}

void InputHandler::clientCutText(uint32_t, const char*) {}

}  // namespace rfb
