#pragma once

// The holder of one child's pid, which waits for the child so that it does
// not stay a zombie. Every launched child is held by exactly one of: its
// os::LaunchProcess, an os::ProcessMonitor, or the background reaper.

#include <sys/types.h>

#include "plat/NonCopyable.h"
#include "plat/String.h"

namespace os {

class PidCleanup : plat::NonCopyable {
 public:
  PidCleanup() = default;
  PidCleanup(pid_t pid, const char* name) { set(pid, name); }
  // Reaps a child still held, blocking; failures are logged.
  ~PidCleanup();

  void set(pid_t pid, const char* name);
  pid_t pid() const { return pid_; }
  const char* name() const { return name_.get(); }
  bool hasPid() const { return pid_ > 0; }
  // Forgets the child (handed over) and returns its pid.
  pid_t release();

  // One waitpid with the flags (EINTR retried). true when the child was
  // reaped (then forgotten; an abnormal exit is logged), false while it
  // runs (WNOHANG). A failing waitpid forgets the pid and raises "waitpid".
  // status: the wait status, when wanted.
  bool reap(int* status, int flags);
  // reap, or false when no pid is held.
  bool reapIfKnown(int* status, int flags);
  // timeoutMs below 0 blocks, 0 polls, above 0 polls in steps of a tenth of
  // it (50 to 1000 ms), woken early by SIGCHLD where the thread has an event
  // loop. true when the child was reaped.
  bool wait(int* status, int timeoutMs);

 private:
  pid_t pid_ = -1;
  plat::String name_;
};

// The exit value, minus the signal number for a child killed by a signal,
// -1 for any other wait status.
int exitCodeOf(int status);

// "child %lu (%s) exited with %s %s" at level 100 ("status" and the value,
// or "signal" and the signal's name).
void logChildExit(pid_t pid, const char* name, int status);

// kill(); raises plat::SystemException "kill(%ld,%s)". pid must be above 0.
void killProcess(pid_t pid, int signal);

}  // namespace os
