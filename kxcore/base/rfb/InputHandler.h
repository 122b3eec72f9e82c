#pragma once

#include <cstdint>

#include "plat/Point.h"

namespace rfb {

// Receives a viewer's input. The default bodies drop the event, so callers
// may skip a handler that keeps them.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual void keyEvent(uint32_t keysym, bool down);
  // relative: pos is a displacement, else a position.
  virtual void pointerEvent(const plat::Point& pos, int buttonMask, bool relative);
  virtual void clientCutText(uint32_t length, const char* text);
};

}  // namespace rfb
