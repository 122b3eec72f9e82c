#include "os/AppLoop.h"

#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "plat/LogParam.h"

namespace os {

namespace {

AppLoop* gInstance = nullptr;
int gExitCode = 0;

}  // namespace

AppLoop::Impl::~Impl() = default;

AppLoop::AppLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  if (gInstance) plat::fatalAssertion(plat::AssertionFail("!inst", __FILE__, __LINE__));
  gInstance = this;
  if (!impl_) impl_ = std::make_unique<AppLoopImpl>(&io::FdSelectManager::mainInstance());
}

AppLoop::~AppLoop() {
  impl_.reset();
  gInstance = nullptr;
}

int AppLoop::run() {
  plat::finishLogSetup();
  if (running_) plat::fatalAssertion(plat::AssertionFail("!isRunning", __FILE__, __LINE__));
  running_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{running_};
  return impl_->run();
}

void AppLoop::exit(int code) {
  if (!gInstance || !gInstance->running_) {
    plat::fatalAssertion(plat::AssertionFail("inst && inst->isRunning", __FILE__, __LINE__));
  }
  gExitCode = code;
  gInstance->impl_->exit();
}

AppLoop* AppLoop::instance() {
  return gInstance;
}

int AppLoop::exitCode() {
  return gExitCode;
}

AppLoopImpl::AppLoopImpl(io::FdSelectManager* manager) : manager_(manager) {}

int AppLoopImpl::run() {
  exitRequested_ = false;
  // The pass in which exit was asked for always completes.
  do {
    manager_->processEvents(-1);
  } while (!exitRequested_);
  return AppLoop::exitCode();
}

void AppLoopImpl::exit() {
  exitRequested_ = true;
  if (manager_) manager_->wake();
}

}  // namespace os
