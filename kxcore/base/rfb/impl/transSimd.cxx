/*
 * Converts rectangles of 32-bit pixels with SSE2 or AVX2 in three ways: moving whole bytes,
 * packing into fixed 16- and 8-bit layouts, and computing colour cube indexes. The selectors at
 * the end take a level and return a TransFn, or null when there is no vector form for the request.
 * Each kernel walks the rows, handles blocks of pixels in registers and finishes the row with a
 * one-pixel form that gives the same values, so the width need not be a multiple of the block. The
 * cube kernels also read a CubeSteps record behind the table entries, so buildCubeSteps must have
 * returned true for that table before they run.
 */
#include "rfb/impl/transSimd.h"

#include <cstring>

#include "rfb/impl/pixelAccess.h"
#include "rfb/impl/transInitTempl.h"

#if defined(__x86_64__) && defined(__GNUC__)
// The kernels need x86-64 intrinsics, and the GNU dialect for the target attribute and
// __builtin_cpu_supports. Without the macro only the selectors and the table helpers do any work.
#define ZEL_TRANS_SIMD 1
#include <immintrin.h>
#endif

namespace rfb::impl {

namespace {

// (c * max + 127) / 255 for c, max in 0..255, without a division (as the
// portable fixed layouts compute it).
inline uint32_t scaleByte(uint32_t c, int max) {
  // n is at most 255 * 255 + 127 = 65152, and in that range the shifts give exactly n / 255. For c
  // = 128 and max = 31, n = 4095 and (4096 + 15) >> 8 = 16.
  uint32_t n = c * uint32_t(max) + 127;
  return (n + 1 + (n >> 8)) >> 8;
}

// Source byte of each output byte of a 32-bit pixel, -1 for a zero byte.
struct Perm {
  // Indexes are memory positions, which on this little-endian host are also the byte positions of
  // a loaded value, lowest first.
  int src[4];
};

// Needs shifts of 0, 8, 16 or 24, since they are divided down to byte positions. Input shifts are
// taken as positions in a little-endian pixel. The output byte that no colour uses stays -1 and is
// written as zero.
Perm bytes32Perm(const PixelFormat& in, const PixelFormat& out) {
  Perm p = {{-1, -1, -1, -1}};
  // A big-endian output stores the field at shift s in byte 3 - s / 8: red at shift 16 goes to 24
  // - 16 = 8, which is byte 1.
  auto stored = [&](int s) { return out.bigEndian ? 24 - s : s; };
  p.src[stored(out.redShift) / 8] = in.redShift / 8;
  p.src[stored(out.greenShift) / 8] = in.greenShift / 8;
  p.src[stored(out.blueShift) / 8] = in.blueShift / 8;
  return p;
}

// Exchanges bytes 0 and 2 and carries byte 3 over unchanged, unlike the result of bytes32Perm,
// which clears the unused byte.
const Perm kSwap02 = {{2, 1, 0, 3}};

// One-pixel counterpart of the vector permutes, used for the end of a row.
inline uint32_t permute(const Perm& p, uint32_t v) {
  uint32_t o = 0;
  for (int j = 0; j < 4; j++)
    if (p.src[j] >= 0) o |= ((v >> (8 * p.src[j])) & 255) << (8 * j);
  return o;
}

// The thresholds of a cube's per-component step tables: byte position p of
// the input pixel contributes mul[p] for each step k with byte > thr[k][p].
struct CubeSteps {
  // The largest step count of the three components; the vector loops run this many compares for
  // all bytes at once.
  uint8_t steps;
  // Sum of the first entries of the three table parts, modulo 256: the index of a pixel whose
  // colour bytes are all 0.
  uint8_t base;
  uint8_t mul[4];
  // Rows hold one threshold per byte position, so four bytes can be copied out and repeated across
  // a register. Unused places hold 255, which no byte exceeds.
  uint8_t thr[16][4];
};

#ifdef ZEL_TRANS_SIMD

// Allows AVX2 instructions in the marked functions only, so the rest still runs on a processor
// without them. A marked function may be called only where cpuSimdLevel() gives 2.
#define ZEL_AVX2 __attribute__((target("avx2")))

// ---- SSE2 ----

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// SSE2 has no byte shuffle, so bytes that stay in place are kept with one mask and each other byte
// is shifted down, isolated and shifted up to its new place. For kSwap02 the mask is 0xff00ff00
// and there are two moves.
void permuteSse2(const Perm& p, const uint8_t* in, int inStride, uint8_t* out, int outStride, int w,
                 int h) {
  __m128i srcShift[4] = {}, dstShift[4] = {};
  int moves = 0;
  uint32_t keepMask = 0;
  for (int j = 0; j < 4; j++) {
    // A zero byte joins neither the mask nor the moves, so nothing is ever ORed into it.
    if (p.src[j] < 0) continue;
    if (p.src[j] == j) {
      keepMask |= 0xffu << (8 * j);
    } else {
      srcShift[moves] = _mm_cvtsi32_si128(8 * p.src[j]);
      dstShift[moves] = _mm_cvtsi32_si128(8 * j);
      moves++;
    }
  }
  const __m128i keep = _mm_set1_epi32(int(keepMask));
  const __m128i low = _mm_set1_epi32(0xff);
  for (int y = 0; y < h; y++) {
    // Strides count pixels, not bytes. Widening to ptrdiff_t first keeps the row offset from
    // overflowing int.
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * 4;
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      __m128i v = load16(ip + x * 4);
      __m128i o = _mm_and_si128(v, keep);
      for (int m = 0; m < moves; m++)
        o = _mm_or_si128(
            o, _mm_sll_epi32(_mm_and_si128(_mm_srl_epi32(v, srcShift[m]), low), dstShift[m]));
      store16(op + x * 4, o);
    }
    for (; x < w; x++)
      store<4>(op + x * 4, permute(p, load<4>(ip + x * 4)));
  }
}

// With x = c * max + 128, (x + (x >> 8)) >> 8 is the high half of x * 257.
inline __m128i scaleSse2(__m128i c, int max) {
  // The sum reaches at most 65153, which fits 16 bits unsigned, hence the unsigned high multiply.
  // The result equals scaleByte: c = 200 with max = 31 gives x = 6328 and (6328 + 24) >> 8 = 24.
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(short(max))), _mm_set1_epi16(128));
  return _mm_mulhi_epu16(x, _mm_set1_epi16(257));
}

// Run-time copy of a kernel's template arguments, for the pixels left at the end of a row.
struct Layout {
  int redMax, greenMax, blueMax, redShift, greenShift, blueShift;
  bool swap;
};

// With maxima 31, 63, 31 and shifts 11, 5, 0, the value 0xff8000 scales to 31, 32, 0 and gives
// 0xfc00, or 0x00fc when swapped. Swapping is meaningful for 16-bit output only.
inline uint32_t fixedPixel(const Layout& l, uint32_t v) {
  uint32_t o = (scaleByte((v >> 16) & 255, l.redMax) << l.redShift) |
               (scaleByte((v >> 8) & 255, l.greenMax) << l.greenShift) |
               (scaleByte(v & 255, l.blueMax) << l.blueShift);
  if (l.swap) o = ((o << 8) | (o >> 8)) & 0xffff;
  return o;
}

// Eight pixels a, b (red, green, blue at 16, 8, 0) as eight 16-bit values.
// The values are moved into 16-bit lanes sign-extended, so that the
// saturating packs keep them exactly.
template <int kRm, int kGm, int kBm, int kRs, int kGs, int kBs, bool kSwap>
inline __m128i fixedSse2(__m128i a, __m128i b) {
  // The signed pack clamps to -32768..32767. A low half of 0x8000 taken as 32768 would become
  // 0x7fff; sign-extended to -32768 it keeps its bits.
  __m128i gb = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                               _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
  __m128i ar = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  const __m128i low = _mm_set1_epi16(0xff);
  // The mask drops the top byte of the pixel, so its content does not reach the output.
  __m128i r = scaleSse2(_mm_and_si128(ar, low), kRm);
  __m128i g = scaleSse2(_mm_srli_epi16(gb, 8), kGm);
  __m128i bl = scaleSse2(_mm_and_si128(gb, low), kBm);
  __m128i o = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, kRs), _mm_slli_epi16(g, kGs)),
                           _mm_slli_epi16(bl, kBs));
  if constexpr (kSwap) o = _mm_or_si128(_mm_slli_epi16(o, 8), _mm_srli_epi16(o, 8));
  return o;
}

// The layout comes from the template arguments alone; the table and both formats are ignored. The
// caller must therefore have matched the format to the kernel, as simdFixed does.
template <int kOut, int kRm, int kGm, int kBm, int kRs, int kGs, int kBs, bool kSwap>
void transFixedSse2(const void*, const PixelFormat&, const uint8_t* in, int inStride,
                    const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  const Layout l = {kRm, kGm, kBm, kRs, kGs, kBs, kSwap};
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * kOut;
    int x = 0;
    if constexpr (kOut == 2) {
      for (; x + 8 <= w; x += 8) {
        const uint8_t* p = ip + x * 4;
        store16(op + x * 2,
                fixedSse2<kRm, kGm, kBm, kRs, kGs, kBs, kSwap>(load16(p), load16(p + 16)));
      }
    } else {
      for (; x + 16 <= w; x += 16) {
        const uint8_t* p = ip + x * 4;
        __m128i lo = fixedSse2<kRm, kGm, kBm, kRs, kGs, kBs, false>(load16(p), load16(p + 16));
        __m128i hi = fixedSse2<kRm, kGm, kBm, kRs, kGs, kBs, false>(load16(p + 32), load16(p + 48));
        // The 16-bit values are already below 256 for the 8-bit layouts, so the saturating pack
        // changes nothing.
        store16(op + x, _mm_packus_epi16(lo, hi));
      }
    }
    for (; x < w; x++)
      store<kOut>(op + x * kOut, fixedPixel(l, load<4>(ip + x * 4)));
  }
}

// The cube index of four pixels, one in each 32-bit lane.
struct CubeVecSse2 {
  int steps;
  __m128i thr[16];
  // mul02 serves pixel bytes 0 and 2, mul13 bytes 1 and 3, each multiplier in its own 16-bit half
  // of the lane.
  __m128i mul02, mul13, base;
};

CubeVecSse2 cubeVecSse2(const CubeSteps& c) {
  CubeVecSse2 v;
  v.steps = c.steps;
  // Only the first steps entries of thr are set; the compare loop must not go beyond them.
  for (int k = 0; k < c.steps; k++) {
    uint32_t t;
    std::memcpy(&t, c.thr[k], 4);
    // SSE2 compares bytes as signed only. Flipping the top bit of both thresholds and pixels turns
    // the unsigned order into the signed one.
    v.thr[k] = _mm_set1_epi32(int(t ^ 0x80808080u));
  }
  v.mul02 = _mm_set1_epi32(int(uint32_t(c.mul[0]) | uint32_t(c.mul[2]) << 16));
  v.mul13 = _mm_set1_epi32(int(uint32_t(c.mul[1]) | uint32_t(c.mul[3]) << 16));
  v.base = _mm_set1_epi32(c.base);
  return v;
}

// A true compare is -1, so subtracting it counts the thresholds each byte exceeds. The counts are
// then weighted and summed: levels 2, 3 and 5 with multipliers 1, 6 and 36 give 2 + 18 + 180 =
// 200, plus the base.
inline __m128i cubeSse2(const CubeVecSse2& c, __m128i px) {
  __m128i x = _mm_xor_si128(px, _mm_set1_epi8(char(0x80)));
  __m128i lvl = _mm_setzero_si128();
  for (int k = 0; k < c.steps; k++)
    lvl = _mm_sub_epi8(lvl, _mm_cmpgt_epi8(x, c.thr[k]));
  __m128i lo = _mm_and_si128(lvl, _mm_set1_epi16(0xff));
  __m128i hi = _mm_srli_epi16(lvl, 8);
  __m128i s = _mm_add_epi32(_mm_madd_epi16(lo, c.mul02), _mm_madd_epi16(hi, c.mul13));
  // Reduces the sum modulo 256, as the byte sum in cubePixel does. This matters because a falling
  // table part has a wrapped multiplier, such as 255 for a step of -1.
  return _mm_and_si128(_mm_add_epi32(s, c.base), _mm_set1_epi32(0xff));
}

// Looks the index up in the byte table itself: 256 entries each for red, green and blue. The fixed
// offsets hold only for input maxima of 255, which buildCubeSteps requires.
inline uint32_t cubePixel(const uint8_t* t, const PixelFormat& in, uint32_t v) {
  return uint8_t(t[(v >> in.redShift) & 255] + t[256 + ((v >> in.greenShift) & 255)] +
                 t[512 + ((v >> in.blueShift) & 255)]);
}

const CubeSteps& stepsOf(const void* table) {
  // 768 is the three parts of 256 one-byte entries, the same place where buildCubeSteps writes.
  // CubeSteps consists of bytes only, so it needs no alignment there.
  return *reinterpret_cast<const CubeSteps*>(static_cast<const uint8_t*>(table) + 768);
}

void transCubeSse2(const void* table, const PixelFormat& inPF, const uint8_t* in, int inStride,
                   const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  const uint8_t* t = static_cast<const uint8_t*>(table);
  const CubeVecSse2 c = cubeVecSse2(stepsOf(table));
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride;
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      const uint8_t* p = ip + x * 4;
      // Every lane holds 0..255 by now, so neither round of packing saturates, and SSE2 packs
      // leave the pixels in order.
      __m128i a = _mm_packs_epi32(cubeSse2(c, load16(p)), cubeSse2(c, load16(p + 16)));
      __m128i b = _mm_packs_epi32(cubeSse2(c, load16(p + 32)), cubeSse2(c, load16(p + 48)));
      store16(op + x, _mm_packus_epi16(a, b));
    }
    for (; x < w; x++)
      op[x] = uint8_t(cubePixel(t, inPF, load<4>(ip + x * 4)));
  }
}

// ---- AVX2 ----

ZEL_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ZEL_AVX2 inline void store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Dwords 0, 4, 1, 5, ...: undoes the lane split of two rounds of packing.
ZEL_AVX2 inline __m256i unsplit(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The shuffle works within each 128-bit lane, so one mask moves the bytes of eight pixels.
ZEL_AVX2 void permuteAvx2(const Perm& p, const uint8_t* in, int inStride, uint8_t* out,
                          int outStride, int w, int h) {
  alignas(32) uint8_t mask[32];
  for (int i = 0; i < 32; i++) {
    int s = p.src[i % 4];
    // A set top bit makes the shuffle write zero. Otherwise the index is the start of the pixel
    // within its lane plus the source byte: for i = 20 and source byte 2 it is 4 + 2 = 6.
    mask[i] = s < 0 ? 0x80 : uint8_t((i % 16) / 4 * 4 + s);
  }
  const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * 4;
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      store32(op + x * 4, _mm256_shuffle_epi8(load32(ip + x * 4), m));
      store32(op + x * 4 + 32, _mm256_shuffle_epi8(load32(ip + x * 4 + 32), m));
    }
    for (; x + 8 <= w; x += 8)
      store32(op + x * 4, _mm256_shuffle_epi8(load32(ip + x * 4), m));
    for (; x < w; x++)
      store<4>(op + x * 4, permute(p, load<4>(ip + x * 4)));
  }
}

// The rounding multiply gives round(c * f / 2^15). For each maximum of the
// fixed layouts some factor f makes that (c * max + 127) / 255 for every
// byte c (the remainder of c * max / 255 is never half of 255, so the
// rounding is never a tie): one multiply instead of the division's steps.
constexpr bool roundFactorExact(int max, int f) {
  // Tries all 256 byte values at compile time, using the formula of the rounding multiply.
  for (int c = 0; c < 256; c++)
    if ((c * f + (1 << 14)) >> 15 != (c * max + 127) / 255) return false;
  return true;
}

constexpr int roundFactor(int max) {
  // The ideal factor rarely is whole, so its neighbours are tried too: for max = 31 it is about
  // 3983.6, and the search covers 3981 to 3985. A result of 0 means none was exact and stops the
  // build in scaleAvx2.
  const int near = max * 32768 / 255;
  for (int f = near - 2; f <= near + 2; f++)
    if (f > 0 && roundFactorExact(max, f)) return f;
  return 0;
}

template <int kMax>
ZEL_AVX2 inline __m256i scaleAvx2(__m256i c) {
  constexpr int kFactor = roundFactor(kMax);
  // The multiply takes signed 16-bit factors, so 32768, the ideal factor for a maximum of 255,
  // could not be used.
  static_assert(kFactor > 0 && kFactor < 32768, "no exact rounding factor for this maximum");
  return _mm256_mulhrs_epi16(c, _mm256_set1_epi16(short(kFactor)));
}

// Sixteen pixels a, b as sixteen 16-bit values, in the lane-split order
// a0-3 b0-3 a4-7 b4-7.
template <int kRm, int kGm, int kBm, int kRs, int kGs, int kBs, bool kSwap>
ZEL_AVX2 inline __m256i fixedAvx2(__m256i a, __m256i b) {
  // Within each 128-bit lane: the green-blue halves of its four pixels,
  // then their alpha-red halves.
  const __m256i halves = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0,
                                          1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  __m256i ah = _mm256_shuffle_epi8(a, halves), bh = _mm256_shuffle_epi8(b, halves);
  // Joining the low quarters gathers green and blue of all sixteen pixels, and the high ones alpha
  // and red. No value passes through a saturating pack here.
  __m256i gb = _mm256_unpacklo_epi64(ah, bh);
  __m256i ar = _mm256_unpackhi_epi64(ah, bh);
  const __m256i low = _mm256_set1_epi16(0xff);
  __m256i r = scaleAvx2<kRm>(_mm256_and_si256(ar, low));
  __m256i g = scaleAvx2<kGm>(_mm256_srli_epi16(gb, 8));
  __m256i bl = scaleAvx2<kBm>(_mm256_and_si256(gb, low));
  __m256i o = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, kRs), _mm256_slli_epi16(g, kGs)),
                              _mm256_slli_epi16(bl, kBs));
  if constexpr (kSwap) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    o = _mm256_shuffle_epi8(o, swap);
  }
  return o;
}

template <int kOut, int kRm, int kGm, int kBm, int kRs, int kGs, int kBs, bool kSwap>
ZEL_AVX2 void transFixedAvx2(const void*, const PixelFormat&, const uint8_t* in, int inStride,
                             const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  const Layout l = {kRm, kGm, kBm, kRs, kGs, kBs, kSwap};
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * kOut;
    int x = 0;
    if constexpr (kOut == 2) {
      for (; x + 16 <= w; x += 16) {
        const uint8_t* p = ip + x * 4;
        __m256i o = fixedAvx2<kRm, kGm, kBm, kRs, kGs, kBs, kSwap>(load32(p), load32(p + 32));
        // Picks the 64-bit quarters 0, 2, 1, 3, turning a0-3 b0-3 a4-7 b4-7 back into pixel order.
        store32(op + x * 2, _mm256_permute4x64_epi64(o, 0xD8));
      }
    } else {
      for (; x + 32 <= w; x += 32) {
        const uint8_t* p = ip + x * 4;
        __m256i lo = fixedAvx2<kRm, kGm, kBm, kRs, kGs, kBs, false>(load32(p), load32(p + 32));
        __m256i hi = fixedAvx2<kRm, kGm, kBm, kRs, kGs, kBs, false>(load32(p + 64), load32(p + 96));
        // Packing lo and hi leaves groups of four pixels in the order 0, 2, 4, 6, 1, 3, 5, 7;
        // unsplit puts them in sequence.
        store32(op + x, unsplit(_mm256_packus_epi16(lo, hi)));
      }
    }
    for (; x < w; x++)
      store<kOut>(op + x * kOut, fixedPixel(l, load<4>(ip + x * 4)));
  }
}

struct CubeVecAvx2 {
  int steps;
  __m256i thr[16];
  // mul repeats the four multiplier bytes in each pixel; base sits in 16-bit lanes, as it is added
  // after the first pack.
  __m256i mul, base;
};

// The cube index of eight pixels less the base, one in each 32-bit lane.
ZEL_AVX2 inline __m256i cubeAvx2(const CubeVecAvx2& c, __m256i px) {
  __m256i x = _mm256_xor_si256(px, _mm256_set1_epi8(char(0x80)));
  __m256i lvl = _mm256_setzero_si256();
  for (int k = 0; k < c.steps; k++)
    lvl = _mm256_sub_epi8(lvl, _mm256_cmpgt_epi8(x, c.thr[k]));
  // Multipliers as the unsigned bytes and levels (at most 16) as the signed
  // ones: each 16-bit sum stays below 2 * 255 * 16.
  __m256i pairs = _mm256_maddubs_epi16(c.mul, lvl);
  // Adds the two pair sums of each pixel. The total is at most 4 * 255 * 16 = 16320, so the signed
  // pack that follows keeps it exactly.
  return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// Sixteen cube indexes of a and b in 16-bit lanes (lane-split order), with
// the base added and kept to a byte as the portable sum is.
ZEL_AVX2 inline __m256i cubeIndexesAvx2(const CubeVecAvx2& c, __m256i a, __m256i b) {
  __m256i s = _mm256_packs_epi32(cubeAvx2(c, a), cubeAvx2(c, b));
  return _mm256_and_si256(_mm256_add_epi16(s, c.base), _mm256_set1_epi16(0xff));
}

// Gives the same indexes as transCubeSse2 from the same table and CubeSteps record, 32 pixels at a
// time.
ZEL_AVX2 void transCubeAvx2(const void* table, const PixelFormat& inPF, const uint8_t* in,
                            int inStride, const PixelFormat&, uint8_t* out, int outStride, int w,
                            int h) {
  const uint8_t* t = static_cast<const uint8_t*>(table);
  const CubeSteps& s = stepsOf(table);
  CubeVecAvx2 c;
  c.steps = s.steps;
  for (int k = 0; k < s.steps; k++) {
    uint32_t v;
    std::memcpy(&v, s.thr[k], 4);
    c.thr[k] = _mm256_set1_epi32(int(v ^ 0x80808080u));
  }
  uint32_t mul;
  std::memcpy(&mul, s.mul, 4);
  c.mul = _mm256_set1_epi32(int(mul));
  c.base = _mm256_set1_epi16(s.base);
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride;
    int x = 0;
    for (; x + 32 <= w; x += 32) {
      const uint8_t* p = ip + x * 4;
      __m256i a = cubeIndexesAvx2(c, load32(p), load32(p + 32));
      __m256i b = cubeIndexesAvx2(c, load32(p + 64), load32(p + 96));
      store32(op + x, unsplit(_mm256_packus_epi16(a, b)));
    }
    for (; x < w; x++)
      op[x] = uint8_t(cubePixel(t, inPF, load<4>(ip + x * 4)));
  }
}

// ---- the TransFn entry points ----

template <int kLevel>
void bytes32(const void*, const PixelFormat& inPF, const uint8_t* in, int inStride,
             const PixelFormat& outPF, uint8_t* out, int outStride, int w, int h) {
  // Worked out once per call from the two formats; no lookup table is read.
  Perm p = bytes32Perm(inPF, outPF);
  if constexpr (kLevel == 2) {
    permuteAvx2(p, in, inStride, out, outStride, w, h);
  } else {
    permuteSse2(p, in, inStride, out, outStride, w, h);
  }
}

// Ignores the formats, so it fits only format pairs that differ by exchanging bytes 0 and 2.
template <int kLevel>
void swap02(const void*, const PixelFormat&, const uint8_t* in, int inStride, const PixelFormat&,
            uint8_t* out, int outStride, int w, int h) {
  if constexpr (kLevel == 2) {
    permuteAvx2(kSwap02, in, inStride, out, outStride, w, h);
  } else {
    permuteSse2(kSwap02, in, inStride, out, outStride, w, h);
  }
}

// A layout to match against, with the two kernels compiled for it.
struct FixedSimd {
  int bpp;
  bool swap;
  int redMax, greenMax, blueMax, redShift, greenShift, blueShift;
  TransFn sse2, avx2;
};

// Fills the key and the template arguments from the same values, so a row cannot name a kernel of
// another layout. The byte order moves from second place to last.
#define ZEL_FIXED(bpp, be, rm, gm, bm, rs, gs, bs)                                        \
  {                                                                                       \
    bpp, be, rm, gm, bm, rs, gs, bs, transFixedSse2<bpp / 8, rm, gm, bm, rs, gs, bs, be>, \
        transFixedAvx2<bpp / 8, rm, gm, bm, rs, gs, bs, be>                               \
  }

// The layouts of the portable fixed forms.
const FixedSimd kFixedSimd[] = {
    ZEL_FIXED(16, false, 31, 63, 31, 11, 5, 0), ZEL_FIXED(16, true, 31, 63, 31, 11, 5, 0),
    ZEL_FIXED(16, false, 31, 63, 31, 0, 5, 11), ZEL_FIXED(16, true, 31, 63, 31, 0, 5, 11),
    ZEL_FIXED(16, false, 31, 31, 31, 10, 5, 0), ZEL_FIXED(16, true, 31, 31, 31, 10, 5, 0),
    ZEL_FIXED(16, false, 31, 31, 31, 0, 5, 10), ZEL_FIXED(16, true, 31, 31, 31, 0, 5, 10),
    ZEL_FIXED(8, false, 7, 7, 3, 0, 3, 6),      ZEL_FIXED(8, false, 7, 7, 3, 5, 2, 0),
};

#undef ZEL_FIXED

#endif  // ZEL_TRANS_SIMD

}  // namespace

int cpuSimdLevel() {
#ifdef ZEL_TRANS_SIMD
  // SSE2 belongs to every x86-64 processor, so level 1 needs no test. The static keeps the answer
  // after the first call.
  static const int level = __builtin_cpu_supports("avx2") ? 2 : 1;
  return level;
#else
  return 0;
#endif
}

TransFn simdBytes32(int level) {
#ifdef ZEL_TRANS_SIMD
  // The level is not checked against the processor here: the caller must not ask for more than
  // cpuSimdLevel() gives. Levels above 2 act as 2.
  if (level >= 2) return bytes32<2>;
  if (level == 1) return bytes32<1>;
#else
  (void)level;
#endif
  return nullptr;
}

TransFn simdSwap02(int level) {
#ifdef ZEL_TRANS_SIMD
  if (level >= 2) return swap02<2>;
  if (level == 1) return swap02<1>;
#else
  (void)level;
#endif
  return nullptr;
}

TransFn simdFixed(int level, int bpp, bool swap, int redMax, int greenMax, int blueMax,
                  int redShift, int greenShift, int blueShift) {
#ifdef ZEL_TRANS_SIMD
  if (level <= 0) return nullptr;
  for (const FixedSimd& f : kFixedSimd) {
    // Byte order means nothing for one-byte pixels, so the swap flag is not compared at 8 bits;
    // those rows match either way.
    if (f.bpp == bpp && (f.swap == swap || bpp == 8) && f.redMax == redMax &&
        f.greenMax == greenMax && f.blueMax == blueMax && f.redShift == redShift &&
        f.greenShift == greenShift && f.blueShift == blueShift) {
      return level >= 2 ? f.avx2 : f.sse2;
    }
  }
#else
  (void)level, (void)bpp, (void)swap, (void)redMax, (void)greenMax, (void)blueMax, (void)redShift,
      (void)greenShift, (void)blueShift;
#endif
  return nullptr;
}

// Room the caller has to reserve behind the per-component entries before calling buildCubeSteps.
size_t cubeStepsBytes() {
  return sizeof(CubeSteps);
}

// Recovers the step form from a finished table of one-byte entries. It returns false, with the
// table untouched, when the input format does not fit or a part is not a staircase of at most 16
// equal steps.
bool buildCubeSteps(void* table, const PixelFormat& in) {
  if (in.bpp != 32 || in.redMax != 255 || in.greenMax != 255 || in.blueMax != 255) return false;
  const int shifts[3] = {in.redShift, in.greenShift, in.blueShift};
  for (int s : shifts)
    if (s % 8 != 0 || s > 24) return false;
  // Thresholds and multipliers are kept per byte position, so two components cannot share one.
  if (shifts[0] == shifts[1] || shifts[0] == shifts[2] || shifts[1] == shifts[2]) return false;
  const uint8_t* t = static_cast<const uint8_t*>(table);
  CubeSteps c;
  std::memset(&c, 0, sizeof c);
  // No byte exceeds 255, so places not filled below count no steps. That covers components with
  // fewer steps and the unused byte.
  std::memset(c.thr, 255, sizeof c.thr);
  uint32_t base = 0;
  for (int i = 0; i < 3; i++) {
    const uint8_t* part = t + 256 * i;
    int pos = shifts[i] / 8;
    base += part[0];
    uint8_t mul = 0;
    int steps = 0;
    for (int v = 1; v < 256; v++) {
      // The difference is taken modulo 256, so a part that falls evenly is accepted as well.
      uint8_t d = uint8_t(part[v] - part[v - 1]);
      if (d == 0) continue;
      // The first change sets the step height, and each later one must equal it. A part that never
      // changes keeps multiplier 0 and adds only its first entry.
      if (mul == 0) mul = d;
      if (d != mul || steps == 16) return false;
      // The test is strictly greater, so a change at v is stored as v - 1: for a change at 26 the
      // threshold is 25, which 26 exceeds and 25 does not.
      c.thr[steps++][pos] = uint8_t(v - 1);
    }
    c.mul[pos] = mul;
    if (steps > c.steps) c.steps = uint8_t(steps);
  }
  c.base = uint8_t(base);
  // Written only after all three parts have passed. The entry count serves as a byte offset
  // because the entries are single bytes.
  std::memcpy(static_cast<uint8_t*>(table) + perComponentEntries(in), &c, sizeof c);
  return true;
}

// The returned kernels read the CubeSteps record without checking it, so use them only with a
// table for which buildCubeSteps returned true.
TransFn simdCube(int level) {
#ifdef ZEL_TRANS_SIMD
  if (level >= 2) return transCubeAvx2;
  if (level == 1) return transCubeSse2;
#else
  (void)level;
#endif
  return nullptr;
}

}  // namespace rfb::impl
