#pragma once

// One watched descriptor of a thread's event loop. The loop never reads or
// writes data itself: it tells the handler that it is readable or writable,
// and the handler does its own non-blocking I/O.
//
// Lifetime: inside any call below a handler may unregister or destroy
// itself or another handler; the loop reads its queues afresh after every
// call and never calls one that left meanwhile. A handler leaves its
// manager (registerHandler false) before it is destroyed.

namespace io {

class FdHandler {
 public:
  // ownsFd: destroying the handler closes fd.
  explicit FdHandler(int fd = -1, bool ownsFd = false) : fd_(fd), ownsFd_(ownsFd) {}
  virtual ~FdHandler();
  FdHandler(const FdHandler&) = delete;
  FdHandler& operator=(const FdHandler&) = delete;

  virtual void readable() = 0;
  virtual void writable() {}
  // Never called by the select loop.
  virtual void setError(int /*err*/) {}
  // Called from the event queue, which the select loop never fills.
  virtual void event() {}
  // Told once when the manager is destroyed while this is still registered;
  // the manager must not be used afterwards.
  virtual void fdManagerDestroyed() {}

  int getFd() const { return fd_; }
  bool ownsFd() const { return ownsFd_; }
  // Set while waiting for the first writability (a connect in progress).
  bool isWaitingWritable() const { return waitWritable_; }

 protected:
  int fd_;  // -1 when none
  bool ownsFd_;
  bool waitWritable_ = false;
};

}  // namespace io
