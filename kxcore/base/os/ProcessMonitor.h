#pragma once

// Reports a child's exit to its owner from the event loop: SIGCHLD (through
// os::SignalHandler) and a first 0 ms timer, for a child that exited before
// the monitor was made.

#include <sys/types.h>

#include "os/PidCleanup.h"
#include "os/SignalHandler.h"
#include "plat/Timer.h"

namespace os {

class ProcessMonitor : public SignalHandler::Callback, private plat::Timer::Callback {
 public:
  class Callback {
   public:
    // Told once, with the exit code of exitCodeOf; the callee may delete
    // the monitor.
    virtual void processExited(ProcessMonitor* monitor, int exitCode) = 0;
    virtual ~Callback();
  };

  // callback: not owned, may be null.
  ProcessMonitor(pid_t pid, Callback* callback, const char* name);
  // Waits (blocking) for a child still held.
  ~ProcessMonitor() override;

  // Sends the signal. When that fails the failure is logged, no exit will
  // be reported and the child goes to the background reaper.
  void kill(int signal);

  void handleSignal(int signal) override;

  pid_t getPid() const { return pid_.pid(); }
  const char* getName() const { return pid_.name(); }
  void clearCallback() { callback_ = nullptr; }

 private:
  bool handleTimeout(plat::Timer* timer) override;

  PidCleanup pid_;
  Callback* callback_;  // not owned
  plat::Timer timer_;
};

}  // namespace os
