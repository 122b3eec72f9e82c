#pragma once

// PulseAudio's main loop on the calling thread's own event loop and timers:
// the library's descriptor watches become handlers of the thread's
// io::FdManager, its timers and deferred work become plat::Timers. Steps
// that must wait for the server run a blocking wait of their own over the
// library's events only, bounded by _PulseWaitTime; the thread's event loop
// does not run meanwhile. A loop and all its events belong to the thread
// that made it, which must have an event loop.

#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <stdint.h>

#include <set>

#include "plat/NonCopyable.h"

struct pa_io_event;
struct pa_time_event;
struct pa_defer_event;

namespace aud {

class PulseMainloop : plat::NonCopyable {
 public:
  // Reads _PulseWaitTime.
  PulseMainloop();
  // Frees every event still alive, each with its destroy callback.
  ~PulseMainloop();

  pa_mainloop_api* api() { return &api_; }
  int waitMs() const { return waitMs_; }

  // One cycle of the blocking wait: select() over the library's descriptors
  // for at most timeoutMs (negative: no limit, as far as the library's own
  // timers allow), then every deferred event, due timer and ready
  // descriptor. Raises plat::SystemException "select".
  void iterate(int timeoutMs);

  // Blocks until op is done. Raises PulseCancelled when it was cancelled,
  // PulseException "Timed out waiting for PulseAudio" once waitMs passed;
  // op is still pending then.
  void waitOperation(pa_operation* op);

  // The monotonic deadline of a wait begun now.
  int64_t waitDeadline() const;
  // One step of a wait: raises "Timed out waiting for PulseAudio" when the
  // deadline has been reached, else iterates for the time left.
  void waitStep(int64_t deadline);

  size_t ioEventCount() const { return ioEvents_.size(); }
  size_t timeEventCount() const { return timeEvents_.size(); }
  size_t deferEventCount() const { return deferEvents_.size(); }

 private:
  friend struct ::pa_io_event;
  friend struct ::pa_time_event;
  friend struct ::pa_defer_event;
  friend struct PulseMainloopOps;

  pa_mainloop_api api_;  // first: its address is the loop's
  std::set<pa_io_event*> ioEvents_;
  std::set<pa_io_event*> readReady_;
  std::set<pa_io_event*> writeReady_;
  std::set<pa_time_event*> timeEvents_;
  std::set<pa_time_event*> dueTimeEvents_;
  std::set<pa_defer_event*> deferEvents_;
  std::set<pa_defer_event*> deferToRun_;
  int waitMs_;
};

}  // namespace aud
