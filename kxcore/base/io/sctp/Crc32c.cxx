#include "io/sctp/Crc32c.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

__attribute__((target("sse4.2"))) inline uint32_t crcTail(uint32_t state, const unsigned char* p,
                                                          size_t length) {
  uint64_t s = state;
  for (; length >= 8; p += 8, length -= 8)
    s = crcWord(s, p);
  state = uint32_t(s);
  for (; length > 0; p++, length--)
    state = __builtin_ia32_crc32qi(state, *p);
  return state;
}

__attribute__((target("sse4.2"))) uint32_t crc32cHardware(uint32_t state, const unsigned char* p,
                                                          size_t length) {
  state = crcLanes<kLongLane>(kLongShift, state, p, length);
  state = crcLanes<kShortLane>(kShortShift, state, p, length);
  return crcTail(state, p, length);
}

// With carry-less multiplication a register moves past any number of zero
// bytes in a few cycles: r * x^(8n) mod P is the CRC32 instruction's
// reduction of r times x^(8n-33) mod P (the 33: its own x^32 and the
// product's reflection). So a packet goes through three lanes of equal
// length at once with only a short tail, where the shift tables need
// fixed lane lengths and leave up to a third of a packet to one lane.
constexpr int kMaxLaneWords = 64;
constexpr int kMinLaneWords = 4;

// x^m mod P (reflected: x^0 is the top bit) for every m = 64 * words - 33
// and 128 * words - 33, words 1 .. kMaxLaneWords.
struct LaneShifts {
  uint32_t one[kMaxLaneWords + 1];  // past one lane
  uint32_t two[kMaxLaneWords + 1];  // past two
};

constexpr LaneShifts makeLaneShifts() {
  LaneShifts t{};
  uint32_t s = 0x80000000u;
  for (int m = 0; m <= 128 * kMaxLaneWords - 33; m++) {
    if ((m + 33) % 64 == 0 && (m + 33) / 64 <= kMaxLaneWords) t.one[(m + 33) / 64] = s;
    if ((m + 33) % 128 == 0) t.two[(m + 33) / 128] = s;
    s = (s & 1) ? (s >> 1) ^ 0x82F63B78u : s >> 1;
  }
  return t;
}
constexpr LaneShifts kLaneShifts = makeLaneShifts();

__attribute__((target("sse4.2,pclmul"))) uint32_t crc32cClmul(uint32_t state,
                                                              const unsigned char* p,
                                                              size_t length) {
  // Long runs first, down to what one round of equal lanes takes.
  if (length >= size_t(24 * kMaxLaneWords + 24))
    state = crcLanes<kLongLane>(kLongShift, state, p, length);
  // Below a few words a lane the join costs more than the lanes save.
  if (length >= size_t(24 * kMinLaneWords)) {
    const size_t words = std::min(length / 24, size_t(kMaxLaneWords));
    const size_t lane = words * 8;
    uint64_t a = state, b = 0, c = 0;
    for (size_t i = 0; i < lane; i += 8) {
      a = crcWord(a, p + i);
      b = crcWord(b, p + lane + i);
      c = crcWord(c, p + 2 * lane + i);
    }
    // Both moves in one reduction: it is linear.
    const __m128i moved =
        _mm_xor_si128(_mm_clmulepi64_si128(_mm_cvtsi32_si128(int(uint32_t(a))),
                                           _mm_cvtsi32_si128(int(kLaneShifts.two[words])), 0),
                      _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(uint32_t(b))),
                                           _mm_cvtsi32_si128(int(kLaneShifts.one[words])), 0));
    state = uint32_t(__builtin_ia32_crc32di(0, uint64_t(_mm_cvtsi128_si64(moved)))) ^ uint32_t(c);
    p += 3 * lane;
    length -= 3 * lane;
  }
  return crcTail(state, p, length);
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
  static const bool clmul = hardware && __builtin_cpu_supports("pclmul");
  if (clmul) return crc32cClmul(state, p, length);
  if (hardware) return crc32cHardware(state, p, length);
#endif
  return crc32cUpdatePortable(state, p, length);
}

uint32_t crc32c(const void* data, size_t length) {
  return ~crc32cUpdate(0xFFFFFFFFu, data, length);
}

}  // namespace io
