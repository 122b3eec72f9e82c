#pragma once

#include "rfb/InputHandler.h"

namespace rfb {

// One link of a chain of input handlers. The default bodies pass each event
// unchanged to the next handler and drop it at the end of the chain.
class InputFilter : public InputHandler {
 public:
  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
  void clientCutText(uint32_t length, const char* text) override;

  InputHandler* next() const { return next_; }
  // next: not owned; the chain's owner keeps it alive while linked.
  void setNext(InputHandler* next) { next_ = next; }

 private:
  InputHandler* next_ = nullptr;
};

}  // namespace rfb
