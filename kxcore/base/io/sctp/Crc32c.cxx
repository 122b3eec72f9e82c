#include "io/sctp/Crc32c.h"

#include <array>

namespace io {

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32cUpdate(uint32_t state, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; i++)
    state = kTable[(state ^ p[i]) & 0xFF] ^ (state >> 8);
  return state;
}

uint32_t crc32c(const void* data, size_t length) {
  return ~crc32cUpdate(0xFFFFFFFFu, data, length);
}

}  // namespace io
