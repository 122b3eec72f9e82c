#pragma once

// The wlroots agent's application loop: the main thread's descriptor loop,
// and before each wait the compositor connection's queued requests sent and
// its already-read events dispatched (requests made by timers and by the
// server's messages would otherwise wait for the next event).

#include "os/AppLoop.h"

namespace wlr {

class WaylandMgr;

class AppLoopWlr : public os::AppLoopImpl {
 public:
  AppLoopWlr();

  // connection: not owned; null while there is none.
  void setConnection(WaylandMgr* connection) { connection_ = connection; }

  int run() override;

 private:
  WaylandMgr* connection_ = nullptr;  // not owned
};

}  // namespace wlr
