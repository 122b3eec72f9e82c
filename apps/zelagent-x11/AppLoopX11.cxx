/*
 * Dispatches X events and descriptor events in turn until an exit is requested.
 */
#include "AppLoopX11.h"

#include "io/FdSelectManager.h"
#include "os/AppLoop.h"
#include "tx/TXDisplayManager.h"

namespace ui {

AppLoopImpl::AppLoopImpl(const char* displayName)
    : os::AppLoopImpl(&io::FdSelectManager::mainInstance()),
      dm_(std::make_unique<tx::TXDisplayManager>(*manager_, displayName)) {}

AppLoopImpl::~AppLoopImpl() = default;

int AppLoopImpl::run() {
  exitRequested_ = false;
  do {
    dm_->processPendingEvents();
    // An X event handler may have asked to exit; going on would enter a wait without a time limit.
    if (exitRequested_) break;
    manager_->processEvents(-1);
  } while (!exitRequested_);
  return os::AppLoop::exitCode();
}

}  // namespace ui
