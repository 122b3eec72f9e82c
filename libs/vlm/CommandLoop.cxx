#include "vlm/CommandLoop.h"

#include "io/FdSelectManager.h"
#include "os/AppLoop.h"

namespace vlm {

int CommandLoop::run() {
  if (os::AppLoop* app = os::AppLoop::instance()) return app->run();
  ended_ = false;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  while (!ended_)
    loop.processEvents(100);
  return code_;
}

void CommandLoop::exit(int code) {
  if (os::AppLoop::instance()) {
    os::AppLoop::exit(code);
    return;
  }
  code_ = code;
  ended_ = true;
}

bool CommandLoop::appLoopRunning() {
  os::AppLoop* app = os::AppLoop::instance();
  return app && app->isRunning();
}

}  // namespace vlm
