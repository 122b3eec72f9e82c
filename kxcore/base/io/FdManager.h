#pragma once

// A thread's event loop: its timers, the registered descriptor handlers and
// the queues of handlers due to be told that they are readable or writable.
// Every queue is double-buffered and swapped when its own phase of a pass
// begins, so work queued for a phase already under way waits for the next
// pass while work queued for a later phase runs in this one. Nothing here is
// locked: a manager and its handlers belong to the thread that made it.

#include <memory>
#include <vector>

#include "plat/Timer.h"
#include "plat/TimerManager.h"

namespace io {

class FdHandler;

class FdManager : private plat::Timer::Callback {
 public:
  // A manager made while another is current on the thread is nested: it
  // serves alone until it is destroyed.
  explicit FdManager(bool nested);
  // Tells every handler still registered that the manager is gone, then
  // makes the previous manager current again.
  ~FdManager() override;

  // The calling thread's current manager, or null.
  static FdManager* current();

  // add: into the registry. Remove: also out of every queue, so a handler
  // removed during a pass is not called later in that pass.
  void registerHandler(FdHandler* handler, bool add);
  bool isRegistered(FdHandler* handler) const;
  // What to watch; it queues nothing. Drops the handler from the readable
  // queues unless read, except or accept, from the writable queues unless
  // write, from the event queues unless event.
  bool setInterest(FdHandler* handler, bool read, bool write, bool except, bool accept, bool event);

  // Queue outside the descriptor wait; the next wait ends at once.
  void queueReadable(FdHandler* handler);
  void queueWritable(FdHandler* handler);
  void queueEvent(FdHandler* handler);
  // Makes the next wait end at once (a zero-delay timer, no system call).
  void wake();

  // One pass: due timers, then the event, readable and writable phases.
  void runPending();

  // Closes the descriptor of every registered handler but fd (for a freshly
  // forked child).
  void closeFdsExcept(int fd);

  // Told of every connection a TCP listener accepts before it is wrapped.
  virtual void fdAccepted(int /*fd*/) {}

  plat::TimerManager& timers() { return timers_; }

 protected:
  // Keeps the implementation's own watch lists; returns !event.
  virtual bool interestChanged(FdHandler* handler, bool read, bool write, bool except, bool accept,
                               bool event);

  // Queuing by the descriptor wait itself: no wake.
  void queueReadableNoWake(FdHandler* handler);
  void queueWritableNoWake(FdHandler* handler);

  // Sorted by address, no duplicates.
  using HandlerSet = std::vector<FdHandler*>;
  static bool setInsert(HandlerSet& set, FdHandler* handler);
  static bool setErase(HandlerSet& set, FdHandler* handler);
  static bool setContains(const HandlerSet& set, FdHandler* handler);

  HandlerSet registry_;

 private:
  enum Phase { kEvent, kReadable, kWritable };
  struct Queue {
    HandlerSet pending;
    HandlerSet running;
  };

  bool handleTimeout(plat::Timer* timer) override;
  void runPhase(Phase phase);

  Queue queues_[3];
  plat::TimerManager timers_;  // before wakeTimer_: it must outlive it
  plat::Timer wakeTimer_;
  FdManager* previous_;  // the thread's manager when this one was made; not owned
};

}  // namespace io
