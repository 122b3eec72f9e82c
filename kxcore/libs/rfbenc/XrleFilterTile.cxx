#include "rfbenc/XrleFilterTile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plat/Exception.h"
#include "rfbenc/XrleTileState.h"
#include "rfbenc/impl/xrleSimd.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// Wider kernels for processors with AVX2, chosen at run time.
#define XRLE_FILTER_AVX2 1
#include <immintrin.h>
#endif

namespace rfb {

namespace {

// The magnitude of a byte read as signed: 0x01 and 0xFF cost 1, 0x80 128.
inline uint32_t magnitude(uint8_t b) {
  return b < 128 ? b : 256u - b;
}

#ifdef __SSE2__
inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Adds the magnitudes of the 16 bytes of v to the two 64-bit lanes of acc.
inline __m128i addCost(__m128i acc, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  __m128i mag = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
  return _mm_add_epi64(acc, _mm_sad_epu8(mag, zero));
}
inline uint32_t total(__m128i acc) {
  return uint32_t(_mm_cvtsi128_si32(acc)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}
// Red and blue less green in each 4-byte pixel, at the given byte positions.
struct ColourTransformSse2 {
  ColourTransformSse2(int red, int green, int blue)
      : greenShift(_mm_cvtsi32_si128(8 * green)),
        redShift(_mm_cvtsi32_si128(8 * red)),
        blueShift(_mm_cvtsi32_si128(8 * blue)) {}
  __m128i operator()(__m128i v) const {
    const __m128i g = _mm_and_si128(_mm_srl_epi32(v, greenShift), _mm_set1_epi32(0xFF));
    return _mm_sub_epi8(v, _mm_or_si128(_mm_sll_epi32(g, redShift), _mm_sll_epi32(g, blueShift)));
  }
  __m128i greenShift, redShift, blueShift;
};
#endif

#ifdef XRLE_FILTER_AVX2
#define XRLE_AVX2 __attribute__((target("avx2")))

XRLE_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
XRLE_AVX2 inline void store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// The absolute value of 0x80 is 0x80, read unsigned the magnitude 128.
XRLE_AVX2 inline __m256i addCost32(__m256i acc, __m256i v) {
  return _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_abs_epi8(v), _mm256_setzero_si256()));
}
XRLE_AVX2 inline uint32_t total32(__m256i acc) {
  return total(_mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}

// The kernels below do what fits in 32-byte steps and return where they
// stopped; the portable code finishes.
XRLE_AVX2 int diffAvx2(uint8_t* out, const uint8_t* p, const uint8_t* ref, int len) {
  int i = 0;
  for (; i + 32 <= len; i += 32)
    store32(out + i, _mm256_sub_epi8(load32(p + i), load32(ref + i)));
  return i;
}

XRLE_AVX2 int colourTransformAvx2(uint8_t* out, const uint8_t* in, int n, int red, int green,
                                  int blue, uint32_t* sum, uint32_t* before) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m128i greenShift = _mm_cvtsi32_si128(8 * green);
  const __m128i redShift = _mm_cvtsi32_si128(8 * red);
  const __m128i blueShift = _mm_cvtsi32_si128(8 * blue);
  __m256i acc = _mm256_setzero_si256(), accBefore = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = load32(in + 4 * i);
    __m256i g = _mm256_and_si256(_mm256_srl_epi32(v, greenShift), low);
    __m256i gg = _mm256_or_si256(_mm256_sll_epi32(g, redShift), _mm256_sll_epi32(g, blueShift));
    __m256i t = _mm256_sub_epi8(v, gg);
    store32(out + 4 * i, t);
    acc = addCost32(acc, t);
    accBefore = addCost32(accBefore, v);
  }
  *sum += total32(acc);
  *before += total32(accBefore);
  return i;
}

// sums: none (unless the caller knows it: NONE false), left, above,
// gradient.
template <bool NONE>
XRLE_AVX2 int predictSpanAvx2(uint8_t* out, const uint8_t* in, int i, int end, int bpp,
                              int rowBytes, uint32_t* sums) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i accNone = zero, accLeft = zero, accAbove = zero, accGradient = zero;
  for (; i + 32 <= end; i += 32) {
    const __m256i cur = load32(in + i), l = load32(in + i - bpp);
    const __m256i up = load32(in + i - rowBytes), upLeft = load32(in + i - rowBytes - bpp);
    if (NONE) accNone = addCost32(accNone, cur);
    accLeft = addCost32(accLeft, _mm256_sub_epi8(cur, l));
    accAbove = addCost32(accAbove, _mm256_sub_epi8(cur, up));
    // As in the SSE2 steps of predict below.
    const __m256i g =
        _mm256_sub_epi8(cur, _mm256_subs_epu8(_mm256_adds_epu8(l, _mm256_subs_epu8(up, upLeft)),
                                              _mm256_subs_epu8(upLeft, up)));
    store32(out + i, g);
    accGradient = addCost32(accGradient, g);
  }
  sums[0] += total32(accNone);
  sums[1] += total32(accLeft);
  sums[2] += total32(accAbove);
  sums[3] += total32(accGradient);
  return i;
}

// A byte shuffle that puts each pixel's green at its red and blue and zeros
// elsewhere (index bytes with the top bit set): the pattern of the first
// pixel of a 128-bit lane, moved on by 4 for each next one.
XRLE_AVX2 inline __m256i greenSpread(int red, int green, int blue) {
  const uint32_t pattern = ~((0xFFu << (8 * red)) | (0xFFu << (8 * blue))) |
                           (uint32_t(green) << (8 * red)) | (uint32_t(green) << (8 * blue));
  const int step = int((4u << (8 * red)) | (4u << (8 * blue)));
  return _mm256_add_epi8(
      _mm256_set1_epi32(int(pattern)),
      _mm256_setr_epi32(0, step, 2 * step, 3 * step, 0, step, 2 * step, 3 * step));
}

// The 32-byte steps of gatherRow below.
template <bool TRANSFORM>
XRLE_AVX2 int gatherRowAvx2(uint8_t* pix, uint8_t* tr, const uint8_t* src, int w, uint32_t keep,
                            uint32_t first, int red, int green, int blue, uint32_t* sums) {
  const __m256i keepV = _mm256_set1_epi32(int(keep));
  const __m256i firstV = _mm256_set1_epi32(int(first));
  __m256i differ = _mm256_setzero_si256();
  const __m256i spread = greenSpread(red, green, blue);
  __m256i accPlain = _mm256_setzero_si256(), accT = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= w; i += 8) {
    const __m256i v = _mm256_and_si256(load32(src + 4 * i), keepV);
    store32(pix + 4 * i, v);
    differ = _mm256_or_si256(differ, _mm256_xor_si256(v, firstV));
    accPlain = addCost32(accPlain, v);
    if (TRANSFORM) {
      __m256i t = _mm256_sub_epi8(v, _mm256_shuffle_epi8(v, spread));
      store32(tr + 4 * i, t);
      accT = addCost32(accT, t);
    }
  }
  sums[0] += total32(accPlain);
  if (TRANSFORM) sums[1] += total32(accT);
  sums[2] |= uint32_t(!_mm256_testz_si256(differ, differ));
  return i;
}

// gatherRowAvx2 over every row of a tile whose width is a multiple of 8,
// its constants made and its sums gathered once a tile, with the gather's
// hint for the rows below.
template <bool TRANSFORM>
XRLE_AVX2 void gatherTileAvx2(uint8_t* pix, uint8_t* tr, const uint8_t* src, size_t srcRowBytes,
                              int w, int h, uint32_t keep, uint32_t first, int red, int green,
                              int blue, uint32_t* sums) {
  const __m256i keepV = _mm256_set1_epi32(int(keep));
  const __m256i firstV = _mm256_set1_epi32(int(first));
  __m256i differ = _mm256_setzero_si256();
  const __m256i spread = greenSpread(red, green, blue);
  __m256i accPlain = _mm256_setzero_si256(), accT = _mm256_setzero_si256();
  const size_t rowBytes = size_t(w) * 4;
  for (int y = 0; y < h; y++) {
    const uint8_t* row = src + y * srcRowBytes;
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) + size_t(h) * srcRowBytes;
    for (size_t k = 0; k < rowBytes; k += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(ahead + k), 0, 2);
    uint8_t* p = pix + y * rowBytes;
    uint8_t* t = TRANSFORM ? tr + y * rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; i += 32) {
      const __m256i v = _mm256_and_si256(load32(row + i), keepV);
      store32(p + i, v);
      differ = _mm256_or_si256(differ, _mm256_xor_si256(v, firstV));
      accPlain = addCost32(accPlain, v);
      if (TRANSFORM) {
        const __m256i c = _mm256_sub_epi8(v, _mm256_shuffle_epi8(v, spread));
        store32(t + i, c);
        accT = addCost32(accT, c);
      }
    }
  }
  sums[0] += total32(accPlain);
  if (TRANSFORM) sums[1] += total32(accT);
  sums[2] |= uint32_t(!_mm256_testz_si256(differ, differ));
}
#endif

uint32_t cost(const uint8_t* p, int len, int level) {
  uint32_t sum = 0;
  int i = 0;
#ifdef __SSE2__
  if (level >= 1) {
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16)
      acc = addCost(acc, load(p + i));
    sum = total(acc);
  }
#endif
  for (; i < len; i++)
    sum += magnitude(p[i]);
  return sum;
}

// Cost of p[i] - ref[i].
uint32_t costDiff(const uint8_t* p, const uint8_t* ref, int len, int level) {
  uint32_t sum = 0;
  int i = 0;
#ifdef __SSE2__
  if (level >= 1) {
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16)
      acc = addCost(acc, _mm_sub_epi8(load(p + i), load(ref + i)));
    sum = total(acc);
  }
#endif
  for (; i < len; i++)
    sum += magnitude(uint8_t(p[i] - ref[i]));
  return sum;
}

// out[i] = p[i] - ref[i].
void diff(uint8_t* out, const uint8_t* p, const uint8_t* ref, int len, int level) {
  int i = 0;
#ifdef XRLE_FILTER_AVX2
  if (level >= 2) i = diffAvx2(out, p, ref, len);
#endif
#ifdef __SSE2__
  if (level >= 1) {
    for (; i + 16 <= len; i += 16)
      store(out + i, _mm_sub_epi8(load(p + i), load(ref + i)));
  }
#endif
  for (; i < len; i++)
    out[i] = uint8_t(p[i] - ref[i]);
}

// Red and blue less green, byte by byte, into out. *plain receives the cost
// of the pixels as they are; returns the cost of the result.
uint32_t colourTransform(uint8_t* out, const uint8_t* in, int n, int red, int green, int blue,
                         uint32_t* plain, int level) {
  int i = 0;
  uint32_t sum = 0, before = 0;
#ifdef XRLE_FILTER_AVX2
  if (level >= 2) i = colourTransformAvx2(out, in, n, red, green, blue, &sum, &before);
#endif
#ifdef __SSE2__
  if (level >= 1) {
    const ColourTransformSse2 transform(red, green, blue);
    __m128i acc = _mm_setzero_si128(), accBefore = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      __m128i v = load(in + 4 * i);
      __m128i t = transform(v);
      store(out + 4 * i, t);
      acc = addCost(acc, t);
      accBefore = addCost(accBefore, v);
    }
    sum += total(acc);
    before += total(accBefore);
  }
#endif
  for (; i < n; i++) {
    const uint8_t* p = in + 4 * i;
    uint8_t* o = out + 4 * i;
    for (int k = 0; k < 4; k++) {
      o[k] = p[k];
      before += magnitude(p[k]);
    }
    o[red] = uint8_t(p[red] - p[green]);
    o[blue] = uint8_t(p[blue] - p[green]);
    for (int k = 0; k < 4; k++)
      sum += magnitude(o[k]);
  }
  *plain = before;
  return sum;
}

// One row of the gather: the masked pixels into pix and, with TRANSFORM,
// red and blue less green into tr. sums: the cost of the plain pixels, of
// the transformed ones, and a flag set when a pixel differs from first.
template <bool TRANSFORM>
void gatherRow(uint8_t* pix, uint8_t* tr, const uint8_t* src, int w, uint32_t keep, uint32_t first,
               int red, int green, int blue, uint32_t* sums, int level) {
  int i = 0;
#ifdef XRLE_FILTER_AVX2
  if (level >= 2)
    i = gatherRowAvx2<TRANSFORM>(pix, tr, src, w, keep, first, red, green, blue, sums);
#endif
#ifdef __SSE2__
  if (level >= 1) {
    const __m128i keepV = _mm_set1_epi32(int(keep));
    const __m128i firstV = _mm_set1_epi32(int(first));
    __m128i differ = _mm_setzero_si128();
    const ColourTransformSse2 transform(red, green, blue);
    __m128i accPlain = _mm_setzero_si128(), accT = _mm_setzero_si128();
    for (; i + 4 <= w; i += 4) {
      const __m128i v = _mm_and_si128(load(src + 4 * i), keepV);
      store(pix + 4 * i, v);
      differ = _mm_or_si128(differ, _mm_xor_si128(v, firstV));
      accPlain = addCost(accPlain, v);
      if (TRANSFORM) {
        __m128i t = transform(v);
        store(tr + 4 * i, t);
        accT = addCost(accT, t);
      }
    }
    sums[0] += total(accPlain);
    if (TRANSFORM) sums[1] += total(accT);
    sums[2] |= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF);
  }
#endif
  for (; i < w; i++) {
    uint32_t v;
    memcpy(&v, src + 4 * i, 4);
    v &= keep;
    memcpy(pix + 4 * i, &v, 4);
    sums[2] |= uint32_t(v != first);
    const uint8_t* p = pix + 4 * i;
    for (int k = 0; k < 4; k++)
      sums[0] += magnitude(p[k]);
    if (TRANSFORM) {
      uint8_t* o = tr + 4 * i;
      for (int k = 0; k < 4; k++)
        o[k] = p[k];
      o[red] = uint8_t(p[red] - p[green]);
      o[blue] = uint8_t(p[blue] - p[green]);
      for (int k = 0; k < 4; k++)
        sums[1] += magnitude(o[k]);
    }
  }
}

inline uint8_t gradientPrediction(int left, int above, int aboveLeft) {
  int p = left + above - aboveLeft;
  return uint8_t(p < 0 ? 0 : (p > 255 ? 255 : p));
}

// A 2- or 4-byte pixel as an integer, and back.
inline uint32_t pixelAt(const uint8_t* p, int bpp) {
  if (bpp == 4) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline void putPixel(uint8_t* p, uint32_t v, int bpp) {
  if (bpp == 4) {
    memcpy(p, &v, 4);
  } else {
    const uint16_t low = uint16_t(v);
    memcpy(p, &low, 2);
  }
}

// The full costs of the four predictors over a tile.
struct PredictorCosts {
  uint32_t none = 0;
  uint32_t left = 0;
  uint32_t above = 0;
  uint32_t gradient = 0;
};

// One pass over the tile for the costs of all predictors, storing the
// gradient candidate in out. Outside the tile every neighbour counts as 0,
// which gives the first row and column their own predictions: the first
// pixel unchanged, the first row from the left, the first column from above.
// knownNone: the cost of all of in when the caller has it, else -1.
PredictorCosts predict(uint8_t* out, const uint8_t* in, int w, int h, int bpp, int level,
                       int64_t knownNone) {
  const int rowBytes = w * bpp;
  const int totalBytes = h * rowBytes;
  PredictorCosts c;

  // The first row: above is 0, so the gradient is the left predictor.
  c.none = cost(in, rowBytes, level);
  c.above = c.none;
  const uint32_t firstPixel = cost(in, bpp, level);
  const uint32_t rowLeft = costDiff(in + bpp, in, rowBytes - bpp, level);
  c.left = firstPixel + rowLeft;
  c.gradient = c.left;
  for (int i = 0; i < bpp; i++)
    out[i] = in[i];
  diff(out + bpp, in + bpp, in, rowBytes - bpp, level);

  if (h == 1) return c;
  // The first pixel of the second row: predicted from above.
  for (int k = rowBytes; k < rowBytes + bpp; k++) {
    const uint8_t b = in[k];
    c.none += magnitude(b);
    c.left += magnitude(b);
    out[k] = uint8_t(b - in[k - rowBytes]);
    c.above += magnitude(out[k]);
    c.gradient += magnitude(out[k]);
  }

  // The rest as one span, the first pixels of the later rows mended below:
  // there the span took the previous row's last pixel as the left
  // neighbour.
  int i = rowBytes + bpp;
  uint32_t none = 0, left = 0, above = 0, gradient = 0;
#ifdef XRLE_FILTER_AVX2
  if (level >= 2) {
    uint32_t sums[4] = {0, 0, 0, 0};
    i = knownNone < 0 ? predictSpanAvx2<true>(out, in, i, totalBytes, bpp, rowBytes, sums)
                      : predictSpanAvx2<false>(out, in, i, totalBytes, bpp, rowBytes, sums);
    none = sums[0];
    left = sums[1];
    above = sums[2];
    gradient = sums[3];
  }
#endif
#ifdef __SSE2__
  if (level >= 1) {
    const __m128i zero = _mm_setzero_si128();
    __m128i accNone = zero, accLeft = zero, accAbove = zero, accGradient = zero;
    for (; i + 16 <= totalBytes; i += 16) {
      const __m128i cur = load(in + i), l = load(in + i - bpp);
      const __m128i up = load(in + i - rowBytes), upLeft = load(in + i - rowBytes - bpp);
      accNone = addCost(accNone, cur);
      accLeft = addCost(accLeft, _mm_sub_epi8(cur, l));
      accAbove = addCost(accAbove, _mm_sub_epi8(cur, up));
      // left + above - above-left clamped to 0..255: only one of the two
      // saturated differences is not 0.
      const __m128i g = _mm_sub_epi8(cur, _mm_subs_epu8(_mm_adds_epu8(l, _mm_subs_epu8(up, upLeft)),
                                                        _mm_subs_epu8(upLeft, up)));
      store(out + i, g);
      accGradient = addCost(accGradient, g);
    }
    none += total(accNone);
    left += total(accLeft);
    above += total(accAbove);
    gradient += total(accGradient);
  }
#endif
  for (; i < totalBytes; i++) {
    const uint8_t b = in[i];
    none += magnitude(b);
    left += magnitude(uint8_t(b - in[i - bpp]));
    above += magnitude(uint8_t(b - in[i - rowBytes]));
    out[i] = uint8_t(b - gradientPrediction(in[i - bpp], in[i - rowBytes], in[i - rowBytes - bpp]));
    gradient += magnitude(out[i]);
  }
  int y = 2;
#ifdef __SSE2__
  if (level >= 1) {
    // A pixel (2 or 4 bytes, the rest of the lane 0 and so costing nothing)
    // per row; the sums wrap, but only their final values count.
    const __m128i zero = _mm_setzero_si128();
    __m128i addLeft = zero, subLeft = zero, addGradient = zero, subGradient = zero;
    for (; y < h; y++) {
      const int at = y * rowBytes;
      const __m128i b = _mm_cvtsi32_si128(int(pixelAt(in + at, bpp)));
      const __m128i fromAbove =
          _mm_sub_epi8(b, _mm_cvtsi32_si128(int(pixelAt(in + at - rowBytes, bpp))));
      subLeft =
          addCost(subLeft, _mm_sub_epi8(b, _mm_cvtsi32_si128(int(pixelAt(in + at - bpp, bpp)))));
      addLeft = addCost(addLeft, b);
      subGradient = addCost(subGradient, _mm_cvtsi32_si128(int(pixelAt(out + at, bpp))));
      addGradient = addCost(addGradient, fromAbove);
      putPixel(out + at, uint32_t(_mm_cvtsi128_si32(fromAbove)), bpp);
    }
    left += total(addLeft) - total(subLeft);
    gradient += total(addGradient) - total(subGradient);
  }
#endif
  for (; y < h; y++) {
    const int at = y * rowBytes;
    for (int k = at; k < at + bpp; k++) {
      const uint8_t b = in[k];
      left -= magnitude(uint8_t(b - in[k - bpp]));
      left += magnitude(b);
      gradient -= magnitude(out[k]);
      out[k] = uint8_t(b - in[k - rowBytes]);
      gradient += magnitude(out[k]);
    }
  }
  c.none = knownNone < 0 ? c.none + none : uint32_t(knownNone);
  c.left += left;
  c.above += above;
  c.gradient += gradient;
  return c;
}

void applyLeft(uint8_t* out, const uint8_t* in, int w, int h, int bpp, int level) {
  const int rowBytes = w * bpp;
  diff(out + bpp, in + bpp, in, h * rowBytes - bpp, level);
  // Each row's first pixel stays as it is.
  for (int y = 0; y < h; y++)
    for (int k = y * rowBytes; k < y * rowBytes + bpp; k++)
      out[k] = in[k];
}

void applyAbove(uint8_t* out, const uint8_t* in, int w, int h, int bpp, int level) {
  const int rowBytes = w * bpp;
  for (int i = 0; i < rowBytes; i++)
    out[i] = in[i];
  diff(out + rowBytes, in + rowBytes, in, (h - 1) * rowBytes, level);
}

std::atomic<int> simdCap{int(XrleSimd::kAvx2)};

}  // namespace

XrleSimd xrleCpuSimd() {
#ifdef XRLE_FILTER_AVX2
  static const XrleSimd cpu = __builtin_cpu_supports("avx2") ? XrleSimd::kAvx2 : XrleSimd::kSse2;
  return cpu;
#elif defined(__SSE2__)
  return XrleSimd::kSse2;
#else
  return XrleSimd::kNone;
#endif
}

XrleSimd xrleLimitSimd(XrleSimd cap) {
  return XrleSimd(simdCap.exchange(int(cap)));
}

int xrleSimdLevel() {
  const int cpu = int(xrleCpuSimd());
  const int cap = simdCap.load(std::memory_order_relaxed);
  return cap < cpu ? cap : cpu;
}

uint8_t xrleFilterTile(int w, int h, int bytespp, XrleTileState& state, int redIndex,
                       int greenIndex, int blueIndex, int spareIndex) {
  PLAT_ASSERT(w > 0 && h > 0);
  PLAT_ASSERT(bytespp == 1 || bytespp == 2 || bytespp == 4);
  state.filtered = state.pixels;
  state.filteredSolid = false;
  // What the gather made is for this call only.
  const bool solid = state.solidMade;
  const bool made = state.transformMade;
  int64_t baseCost = state.plainCostMade ? int64_t(state.plainCost) : -1;
  state.solidMade = state.transformMade = state.plainCostMade = false;
  if (bytespp == 1) return kXrlePredictNone;

  const int level = xrleSimdLevel();
  const int n = w * h;
  const uint8_t* base = state.pixels;
  uint8_t flags = kXrlePredictNone;
  if (bytespp == 4 && redIndex >= 0 && greenIndex >= 0 && blueIndex >= 0 && spareIndex >= 0) {
    uint32_t plain = state.plainCost;
    uint32_t t = state.transformedCost;
    if (!made) {
      if (state.transformed.size() < size_t(n + 1) * 4) state.transformed.resize(size_t(n + 1) * 4);
      t = colourTransform(state.transformed.data(), base, n, redIndex, greenIndex, blueIndex,
                          &plain, level);
    }
    baseCost = plain;
    if (t < plain) {
      base = state.transformed.data();
      flags = kXrleColourTransform;
      baseCost = t;
    }
  }

  const size_t predictedSize = size_t(n) * bytespp + bytespp;
  if (state.predicted.size() < predictedSize) state.predicted.resize(predictedSize);
  uint8_t* predicted = state.predicted.data();
  if (solid) {
    // One colour of cost m: none costs n m, left h m, above w m and the
    // gradient m (only the first pixel is left), so the gradient wins
    // whenever the tile has more than one pixel and m is not 0.
    if (n > 1 && cost(base, bytespp, 0) != 0) {
      memcpy(predicted, base, size_t(bytespp));
      const size_t end = size_t(n) * bytespp;
      if (state.predictedZeroFrom != size_t(bytespp) || state.predictedZeroEnd < end) {
        memset(predicted + bytespp, 0, end - bytespp);
        state.predictedZeroFrom = size_t(bytespp);
        state.predictedZeroEnd = end;
      }
      state.filtered = predicted;
      state.filteredSolid = true;
      return flags | kXrlePredictGradient;
    }
    // Every byte is 0 (or the tile one pixel).
    state.filtered = base;
    state.filteredSolid = true;
    return flags;
  }
  // Full costs decide as the costs given up at a bound would: a sum that
  // reached the bound at some row end also ends at or above it.
  state.predictedZeroEnd = 0;
  const PredictorCosts c = predict(predicted, base, w, h, bytespp, level, baseCost);
  const uint32_t e = c.none;  // of the base, transformed or not
  const uint32_t t = c.gradient;
  const uint32_t best = e <= t ? e : t;
  if (c.left < best) {
    // The gradient candidate is overwritten only when another one wins.
    if (c.above < c.left) {
      applyAbove(predicted, base, w, h, bytespp, level);
      flags |= kXrlePredictAbove;
    } else {
      applyLeft(predicted, base, w, h, bytespp, level);
      flags |= kXrlePredictLeft;
    }
    state.filtered = predicted;
  } else if (c.above < best) {
    applyAbove(predicted, base, w, h, bytespp, level);
    flags |= kXrlePredictAbove;
    state.filtered = predicted;
  } else if (t < e) {
    flags |= kXrlePredictGradient;
    state.filtered = predicted;
  } else {
    state.filtered = base;
  }
  return flags;
}

void xrleGatherTile32(XrleTileState& state, const uint8_t* src, int stride, int w, int h,
                      uint32_t spareMask) {
  PLAT_ASSERT(w > 0 && h > 0);
  const int level = xrleSimdLevel();
  const uint32_t keep = ~spareMask;
  const bool transform =
      state.redIndex >= 0 && state.greenIndex >= 0 && state.blueIndex >= 0 && state.spareIndex >= 0;
  const size_t rowBytes = size_t(w) * 4;
  const size_t srcRowBytes = size_t(stride) * 4;
  uint32_t first;
  memcpy(&first, src, 4);
  first &= keep;
  uint32_t sums[3] = {0, 0, 0};
  uint8_t* tr = nullptr;
  if (transform) {
    const size_t need = (size_t(w) * h + 1) * 4;
    if (state.transformed.size() < need) state.transformed.resize(need);
    tr = state.transformed.data();
  }
  // Rows of whole 32-byte steps in one call: a call per row cost as much
  // as its work.
  int y = 0;
#ifdef XRLE_FILTER_AVX2
  if (level >= 2 && w % 8 == 0) {
    if (transform)
      gatherTileAvx2<true>(state.pixels, tr, src, srcRowBytes, w, h, keep, first, state.redIndex,
                           state.greenIndex, state.blueIndex, sums);
    else
      gatherTileAvx2<false>(state.pixels, nullptr, src, srcRowBytes, w, h, keep, first, 0, 0, 0,
                            sums);
    y = h;
  }
#endif
  for (; y < h; y++) {
    const uint8_t* row = src + y * srcRowBytes;
    // The rows below are read after the rest of this row of tiles: ask for
    // them now, into the outer caches, as the processor does not guess
    // such short strided rows in time. A hint only, never a fault.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) + size_t(h) * srcRowBytes;
    for (size_t k = 0; k < rowBytes; k += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(ahead + k), 0, 2);
    if (transform)
      gatherRow<true>(state.pixels + y * rowBytes, tr + y * rowBytes, row, w, keep, first,
                      state.redIndex, state.greenIndex, state.blueIndex, sums, level);
    else
      gatherRow<false>(state.pixels + y * rowBytes, nullptr, row, w, keep, first, 0, 0, 0, sums,
                       level);
  }
  state.gathered = true;
  state.transformMade = transform;
  state.solidMade = sums[2] == 0;
  state.plainCostMade = true;
  state.plainCost = sums[0];
  state.transformedCost = sums[1];
}

}  // namespace rfb
