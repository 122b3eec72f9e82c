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

// The register after n zero bytes, by tables: the register's update is
// linear, so the four bytes of the register can each be moved separately.
struct ZeroShift {
  uint32_t table[4][256];
};

constexpr uint32_t zeroBytes(uint32_t s, int n) {
  for (int i = 0; i < n; i++)
    s = kTable[s & 0xFF] ^ (s >> 8);
  return s;
}

constexpr ZeroShift makeShift(int n) {
  ZeroShift z{};
  uint32_t basis[32] = {};
  for (int b = 0; b < 32; b++)
    basis[b] = zeroBytes(1u << b, n);
  for (int k = 0; k < 4; k++) {
    for (uint32_t v = 0; v < 256; v++) {
      uint32_t r = 0;
      for (int b = 0; b < 8; b++)
        if (v & (1u << b)) r ^= basis[8 * k + b];
      z.table[k][v] = r;
    }
  }
  return z;
}

inline uint32_t shifted(const ZeroShift& z, uint32_t s) {
  return z.table[0][s & 0xFF] ^ z.table[1][(s >> 8) & 0xFF] ^ z.table[2][(s >> 16) & 0xFF] ^
         z.table[3][s >> 24];
}

#if defined(__x86_64__)
// The SSE 4.2 CRC32 instruction computes this very polynomial, eight bytes
// a step, but each step waits three cycles for the one before: three
// independent lanes keep the unit busy, and their registers are joined by
// the zero-byte shift (the register of A then B is that of A moved past
// B's length, plus B's own from zero). Every sent packet goes through here.
constexpr int kLongLane = 256;
constexpr int kShortLane = 64;
constexpr ZeroShift kLongShift = makeShift(kLongLane);
constexpr ZeroShift kShortShift = makeShift(kShortLane);

__attribute__((target("sse4.2"))) inline uint64_t crcWord(uint64_t s, const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_ia32_crc32di(s, v);
}

template <int kLane>
__attribute__((target("sse4.2"))) inline uint32_t crcLanes(const ZeroShift& shift, uint32_t state,
                                                          const unsigned char*& p,
                                                          size_t& length) {
  while (length >= size_t(3 * kLane)) {
    uint64_t a = state, b = 0, c = 0;
    for (int i = 0; i < kLane; i += 8) {
      a = crcWord(a, p + i);
      b = crcWord(b, p + kLane + i);
      c = crcWord(c, p + 2 * kLane + i);
    }
    state = shifted(shift, shifted(shift, uint32_t(a)) ^ uint32_t(b)) ^ uint32_t(c);
    p += 3 * kLane;
    length -= 3 * kLane;
  }
  return state;
}

__attribute__((target("sse4.2"))) uint32_t crc32cHardware(uint32_t state, const unsigned char* p,
                                                          size_t length) {
  state = crcLanes<kLongLane>(kLongShift, state, p, length);
  state = crcLanes<kShortLane>(kShortShift, state, p, length);
  uint64_t s = state;
  for (; length >= 8; p += 8, length -= 8)
    s = crcWord(s, p);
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
