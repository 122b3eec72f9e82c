#pragma once

// Big-endian bytes of hand-built RTP and RTCP packets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtptest {

struct Pkt {
  std::string s;
  Pkt& u8(unsigned v) {
    s += char(v & 0xff);
    return *this;
  }
  Pkt& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Pkt& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
  Pkt& text(const std::string& t) {
    s += t;
    return *this;
  }
  Pkt& zeros(size_t n) {
    s.append(n, '\0');
    return *this;
  }
};

}  // namespace rtptest
