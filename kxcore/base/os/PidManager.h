#pragma once

// The process-wide reaper of children whose exit status nobody wants any
// more. It reaps on SIGCHLD, delivered in the event loop of the thread that
// made it.

#include <sys/types.h>

#include <vector>

#include "os/SignalHandler.h"

namespace os {

class PidManager : public SignalHandler::Callback {
 public:
  // Made on first use (registering for SIGCHLD, so the calling thread must
  // have an event loop), unregistered at process exit.
  static PidManager& instance();
  static bool exists();

  // Takes over the child and reaps what has exited already. On a thread
  // without an event loop the child is dropped unreaped.
  static void add(pid_t pid);

  // One non-blocking reap of every held child.
  void reapAll();
  void handleSignal(int signal) override;

  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  PidManager();
  ~PidManager() override;

  std::vector<pid_t> pids_;
};

}  // namespace os
