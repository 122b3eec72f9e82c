#pragma once

// A datagram endpoint that authenticates every datagram of an inner one: a
// sequence number in front, a tag behind (see DgramSealer for the wire form).
// Incoming datagrams that are malformed, replayed, too old or not authentic
// are dropped silently. Every size figure is the inner one less the
// per-datagram overhead.

#include <cstdint>
#include <memory>

#include "crypto/DgramSealer.h"
#include "io/Dgram.h"
#include "plat/SharedPtr.h"

namespace crypto {

class TaggedDgram : public io::DgramWrapper, private io::DgramHandler {
 public:
  ~TaggedDgram() override;

  int send(int count, const io::DgramBuf* bufs) override;
  // The next authentic payload, {0, null} when none is waiting.
  io::DgramBuf receive() override;
  // Registered with the inner endpoint while a handler is set.
  void setHandler(io::DgramHandler* handler) override;

  int maxPayload() override { return maxPayloadLess(sealer_->overhead()); }
  int verifiedPayload() override { return verifiedPayloadLess(sealer_->overhead()); }
  void raiseVerifiedPayload(int bytes) override {
    raiseVerifiedPayloadLess(bytes, sealer_->overhead());
  }
  int64_t bandwidth() override { return bandwidthLess(sealer_->overhead()); }

  bool isReplay(uint64_t seq) const { return sealer_->isReplay(seq); }
  int tagLen() const { return sealer_->tagLen(); }

 protected:
  // Shares ownership of inner; sealer: owned.
  TaggedDgram(const plat::SharedPtr<io::Dgram>& inner, std::unique_ptr<DgramSealer> sealer);
  // The buffer size a sealer starts with: the inner endpoint's largest
  // payload, clamped to 0..1500.
  static int initialBufferSize(io::Dgram* inner);
  DgramSealer& sealer() { return *sealer_; }

 private:
  void dgramReadable(io::Dgram* dgram) override;

  plat::SharedPtr<io::Dgram> innerOwner_;
  std::unique_ptr<DgramSealer> sealer_;
  io::DgramHandler* handler_ = nullptr;  // not owned
};

}  // namespace crypto
