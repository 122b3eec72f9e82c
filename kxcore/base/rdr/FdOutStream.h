#pragma once

#include "rdr/BufferedLazyOutStream.h"

namespace rdr {

// Writes a descriptor. Blocking: flush waits (up to the time limit) until
// everything is written. Non-blocking: a write that cannot proceed keeps the
// bytes buffered and tells the callback, and the owner calls again when the
// descriptor is writable.
//
// Write failures throw (SystemException "write", TimedOut "Timed out").
// With setThrowErrors(false) a failure of a write that does not wait is
// logged and reported as "would block", the owner's read side noticing the
// broken descriptor; a write that has to wait (the buffer is at its limit)
// still throws, so a stalled or vanished peer never stops the process.
class FdOutStream : public BufferedLazyOutStream {
 public:
  class Callback {
   public:
    // After every write attempt: whether it would have blocked (true) or made
    // progress (false).
    virtual void outputBlocked(FdOutStream& stream, bool blocked) = 0;
    // The stream was asked to close its write side.
    virtual void writeSideClosing(FdOutStream& stream) = 0;

   protected:
    ~Callback() = default;
  };

  // Starts with 16 KiB and may grow to maxPending (negative: the
  // MaxOutBufferSize setting).
  explicit FdOutStream(int fd, int maxPending = -1);
  // Forgets the callback, tries to send what is pending without waiting.
  ~FdOutStream() override;

  // Shuts the write side down once nothing is pending (now, when nothing is)
  // and tells the callback.
  bool closeWrite() override;
  // blocking = !nonBlocking; then writes what is pending, waiting when
  // blocking.
  virtual void setNonBlocking(bool nonBlocking);

  int getFd() const { return fd; }
  void setCloseFd(bool close) { closeFd = close; }
  void setCallback(Callback* cb) { callback = cb; }

 protected:
  int writeData(const void* data, int len, bool wait) override;

  int fd;
  bool closeFd = false;
  Callback* callback = nullptr;  // not owned; outlives this or is cleared
};

}  // namespace rdr
