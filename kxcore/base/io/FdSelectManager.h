#pragma once

// The event loop. A pass is split into prepare (fill select()'s descriptor
// sets and narrow the wait) and dispatch (queue the ready handlers and run
// what is due), so that a foreign loop can do the waiting; descriptors
// above 1023 do not fit those sets and are not watched there. processEvents
// does the whole pass itself and waits in poll(), which watches every
// descriptor.

#include <poll.h>
#include <sys/select.h>

#include <vector>

#include "io/FdManager.h"

namespace io {

class FdSelectManager : public FdManager {
 public:
  static constexpr int kMaxWatchedFd = 1023;

  explicit FdSelectManager(bool nested);
  ~FdSelectManager() override;

  // The main thread's manager (not nested), made on first use and kept for
  // the life of the process.
  static FdSelectManager& mainInstance();

  // Sets the bits of every watched descriptor (the except set only when one
  // is given), raises *maxFdPlusOne, and lowers *timeoutMs (negative: no
  // limit) to the earliest timer. Returns whether the timer bounds the wait.
  bool prepare(int* maxFdPlusOne, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
               int* timeoutMs);
  // ready: the wait reported descriptors. Queues every registered handler
  // whose bit is set, then runs the pass.
  void dispatch(bool ready, const fd_set* readSet, const fd_set* writeSet, const fd_set* exceptSet);
  // One whole pass; timeoutMs negative waits without limit. False when the
  // caller's own timeout ran out with nothing ready. Of passes that need
  // not wait for a timer or queued work, every other one leaves the
  // descriptors for the next. Raises
  // plat::SystemException "poll" (EINTR counts as a pass with nothing ready).
  bool processEvents(int timeoutMs);

 protected:
  bool interestChanged(FdHandler* handler, bool read, bool write, bool except, bool accept,
                       bool event) override;

 private:
  HandlerSet readSet_;
  HandlerSet writeSet_;
  HandlerSet exceptSet_;
  // processEvents' wait, kept between passes for their memory.
  std::vector<pollfd> pollFds_;
  std::vector<FdHandler*> pollHandlers_;
  // Whether the last pass of processEvents waited in ppoll.
  bool polledLastPass_ = false;
};

}  // namespace io
