#pragma once

#include "os/SignalHandler.h"

namespace plat {
class LogSrc;
}

namespace os {

// Ends the application loop with 0 on the signals it is registered for
// (SIGINT and SIGTERM in the programs' main functions).
class SignalHandlerApp : public SignalHandler::Callback {
 public:
  // log: not owned, may be null; told "Got signal %s" at level 30.
  explicit SignalHandlerApp(plat::LogSrc* log) : log_(log) {}

  void handleSignal(int signal) override;

 private:
  plat::LogSrc* log_;  // not owned
};

}  // namespace os
