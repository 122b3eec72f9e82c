#pragma once

// An io::Dgram that loses and delays what is sent through it, by a
// LossyLink, and passes everything received through unchanged. Put one
// under each end of a link to make both directions lossy.

#include "LossyLink.h"
#include "io/Dgram.h"
#include "plat/SharedPtr.h"

namespace zeltest {

class LossyDgram : public io::DgramWrapper, private io::DgramHandler {
 public:
  LossyDgram(const plat::SharedPtr<io::Dgram>& inner, int lossPercent, int delayMs,
             uint64_t seed = LossyLink::kSeed);
  ~LossyDgram() override;

  int send(int count, const io::DgramBuf* bufs) override;
  io::DgramBuf receive() override { return inner->receive(); }
  // handler: not owned.
  void setHandler(io::DgramHandler* handler) override;
  int maxPayload() override { return maxPayloadLess(0); }
  int verifiedPayload() override { return verifiedPayloadLess(0); }
  void raiseVerifiedPayload(int bytes) override { raiseVerifiedPayloadLess(bytes, 0); }
  int64_t bandwidth() override { return bandwidthLess(0); }

  LossyLink& link() { return link_; }

 private:
  void dgramReadable(io::Dgram* dgram) override;

  plat::SharedPtr<io::Dgram> held_;
  io::DgramHandler* handler_ = nullptr;  // not owned
  LossyLink link_;
};

}  // namespace zeltest
