#pragma once

// A datagram endpoint over one descriptor, watched by the calling thread's
// event loop while a handler is set.

#include <stdint.h>

#include "io/Dgram.h"
#include "io/FdHandler.h"

namespace io {

class FdManager;

class FdDgram : public Dgram, private FdHandler {
 public:
  // Makes fd non-blocking; when that fails an owned fd is closed and the
  // failure propagates.
  FdDgram(int fd, bool owned);
  ~FdDgram() override;

  // Registers with the calling thread's event loop for reading while a
  // handler is set.
  void setHandler(DgramHandler* handler) override;
  int verifiedPayload() override { return verifiedPayload_; }
  void raiseVerifiedPayload(int bytes) override;
  int64_t rtt() override { return rtt_; }
  void setRtt(int64_t rtt) override { rtt_ = rtt; }

  using FdHandler::getFd;

 protected:
  // Has the loop call the handler on its next pass, for datagrams already
  // taken from the descriptor that the handler has not yet received. Once
  // per call of the handler.
  void readAgain();
  // Counts the handler's calls: which pass of the loop a read belongs to.
  uint64_t readablePass() const { return readablePass_; }
  // Whether the loop calls a handler to read (else reads are the owner's).
  bool hasHandler() const { return handler_ != nullptr; }

 private:
  void readable() override;
  void fdManagerDestroyed() override;

  FdManager* fdMgr_ = nullptr;       // not owned; set while a handler is
  DgramHandler* handler_ = nullptr;  // not owned
  bool readAgainQueued_ = false;
  uint64_t readablePass_ = 0;
  int32_t verifiedPayload_ = 0;
  int64_t rtt_ = 0;
};

}  // namespace io
