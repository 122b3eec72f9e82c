#pragma once

#include "rdr/BufferedNonBlockableInStream.h"

namespace rdr {

// Reads a descriptor. Blocking mode waits for data with select() and a time
// limit ("Timed out"); non-blocking mode returns at once when nothing is
// there, which makes check() rewind to the checkpoint and throw
// BlockException. The owning connection sets the descriptor's own mode.
class FdInStream : public BufferedNonBlockableInStream {
 public:
  explicit FdInStream(int fd, int bufSize = -1);
  // Takes the other's descriptor too and leaves it -1.
  FdInStream(FdInStream&& other) noexcept;
  ~FdInStream() override;

  // Records the mode and sets the checkpoint here. Non-blocking readers are
  // state machines and need to rewind; a blocking reader reads straight on,
  // so its buffer is compacted to the current position at every refill.
  void setNonBlocking(bool nonBlocking) override;

  int getFd() const { return fd; }
  // -1: wait without limit.
  void setTimeout(int ms) { timeoutMs = ms; }
  int getTimeout() const { return timeoutMs; }
  void setCloseFd(bool close) { closeFd = close; }
  // Set by the owning connection when its time limit expired: every later
  // read fails at once with "Timed out". Never cleared.
  void setTimedOut() { timedOut = true; }
  bool isTimedOut() const { return timedOut; }
  bool isNonBlocking() const { return nonBlocking; }

 protected:
  int readData(void* buf, int len) override;

  int timeoutMs = -1;
  bool nonBlocking = false;
  int fd;
  bool closeFd = false;
  bool timedOut = false;
};

// An FdInStream that closes its descriptor when destroyed.
class FdInStreamOwn : public FdInStream {
 public:
  explicit FdInStreamOwn(int fd, int bufSize = -1) : FdInStream(fd, bufSize) { closeFd = true; }
};

}  // namespace rdr
