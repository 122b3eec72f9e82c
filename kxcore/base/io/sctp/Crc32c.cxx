#include "io/sctp/Crc32c.h"

#include <array>
#include <cstring>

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

#if defined(__x86_64__)
// The SSE 4.2 CRC32 instruction computes this very polynomial, eight bytes
// a step: every received and sent packet goes through here.
__attribute__((target("sse4.2"))) uint32_t crc32cHardware(uint32_t state, const unsigned char* p,
                                                          size_t length) {
  uint64_t s = state;
  for (; length >= 8; p += 8, length -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    s = __builtin_ia32_crc32di(s, v);
  }
  state = uint32_t(s);
  for (; length > 0; p++, length--)
    state = __builtin_ia32_crc32qi(state, *p);
  return state;
}
#endif

}  // namespace

uint32_t crc32cUpdatePortable(uint32_t state, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; i++)
    state = kTable[(state ^ p[i]) & 0xFF] ^ (state >> 8);
  return state;
}

uint32_t crc32cUpdate(uint32_t state, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return crc32cHardware(state, p, length);
#endif
  return crc32cUpdatePortable(state, p, length);
}

uint32_t crc32c(const void* data, size_t length) {
  return ~crc32cUpdate(0xFFFFFFFFu, data, length);
}

}  // namespace io
