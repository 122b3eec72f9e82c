#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "plat/Exception.h"

namespace rtp {

// One finished RTP packet in a fixed buffer, so that a packet costs no
// allocation of its own; lists of them pass from a packetizer to its
// sender.
class RtpPacket {
 public:
  static constexpr int kCapacity = 1500;

  RtpPacket() = default;
  explicit RtpPacket(uint32_t sequence) : seq(sequence) {}
  // Only the bytes in use are copied.
  RtpPacket(const RtpPacket& other) : seq(other.seq), len_(other.len_) {
    std::memcpy(buf_, other.buf_, size_t(len_));
  }
  RtpPacket& operator=(const RtpPacket& other) {
    seq = other.seq;
    len_ = other.len_;
    std::memmove(buf_, other.buf_, size_t(len_));
    return *this;
  }

  int length() const { return len_; }
  // Our own packets only: a length outside the buffer is a fault here.
  void setLength(int len) {
    if (!(len >= 0 && len <= kCapacity))
      plat::fatalAssertion(plat::AssertionFail("len_ >= 0 && len_ <= bufMax", __FILE__, __LINE__));
    len_ = len;
  }
  uint8_t* data() { return buf_; }
  const uint8_t* data() const { return buf_; }

  // The packet's number; only the low 16 bits go on the wire.
  uint32_t seq = 0;

 private:
  int32_t len_ = 0;
  uint8_t buf_[kCapacity];
};

using RtpPacketList = std::vector<RtpPacket>;

}  // namespace rtp
