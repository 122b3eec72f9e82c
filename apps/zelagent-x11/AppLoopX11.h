#pragma once

// The X11 agent's application loop: the main thread's descriptor loop with
// the X display connection on it. Each pass first dispatches every X event
// Xlib already holds (answers to requests may have read some, which leaves
// nothing on the connection to wake the wait), then runs the descriptor loop
// once without a time limit.

#include <memory>

#include "os/AppLoop.h"

namespace tx {
class TXDisplayManager;
}

namespace ui {

class AppLoopImpl : public os::AppLoopImpl {
 public:
  // Opens the display (displayName, else DISPLAY) on the main thread's
  // loop. Raises plat::Exception "unable to open display \"name\"".
  explicit AppLoopImpl(const char* displayName = nullptr);
  ~AppLoopImpl() override;

  int run() override;

  tx::TXDisplayManager& displayManager() { return *dm_; }

 private:
  std::unique_ptr<tx::TXDisplayManager> dm_;
};

}  // namespace ui
