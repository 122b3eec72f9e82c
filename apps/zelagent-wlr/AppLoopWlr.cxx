/*
 * Runs the descriptor loop until an exit is requested, flushing the compositor connection before
 * each wait.
 */
#include "AppLoopWlr.h"

#include "WaylandMgr.h"
#include "io/FdSelectManager.h"

namespace wlr {

AppLoopWlr::AppLoopWlr() : os::AppLoopImpl(&io::FdSelectManager::mainInstance()) {}

int AppLoopWlr::run() {
  exitRequested_ = false;
  do {
    if (connection_) connection_->flush();
    // Handlers run by the flush can request the exit, which must not wait for another event.
    if (exitRequested_) break;
    manager_->processEvents(-1);
  } while (!exitRequested_);
  return os::AppLoop::exitCode();
}

}  // namespace wlr
