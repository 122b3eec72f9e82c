#include "os/SignalHandlerApp.h"

#include "os/AppLoop.h"
#include "plat/LogSrc.h"

namespace os {

void SignalHandlerApp::handleSignal(int signal) {
  if (log_) {
    const char* name = signalName(signal);
    if (name) {
      log_->status("Got signal %s", name);
    } else {
      log_->status("Got signal %d", signal);
    }
  }
  AppLoop::exit(0);
}

}  // namespace os
