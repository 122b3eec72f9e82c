#pragma once

// A self-pipe handler through which a signal handler or another thread wakes
// a loop: kick writes one byte, the loop's select sees the pipe readable and
// the callback runs on the loop's own thread.

#include <memory>

#include "io/FdHandler.h"

namespace rdr {
class FdInStream;
}

namespace io {

class FdKickerCallback;
class FdManager;

class FdKicker : public FdHandler {
 public:
  // Registers with the calling thread's current manager (there must be one);
  // callback: not owned, outlives the kicker.
  explicit FdKicker(FdKickerCallback* callback);
  ~FdKicker() override;

  // One write() of one byte; no lock, no allocation: safe in a signal
  // handler and from any thread. A full pipe drops the byte.
  void kick(unsigned char byte = 0);

  void readable() override;
  void fdManagerDestroyed() override { manager_ = nullptr; }

  // Whether a byte can be read without blocking.
  bool hasInput();
  rdr::FdInStream& inStream() { return *in_; }

 private:
  FdKickerCallback* callback_;  // not owned
  FdManager* manager_;          // not owned; null once it is gone
  int writeEnd_ = -1;           // owned
  std::unique_ptr<rdr::FdInStream> in_;
};

// Consumes every byte that can be read without blocking.
void drainInput(FdKicker* kicker);

}  // namespace io
