#include "rfb/impl/blockDiff.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEL_DIFF_SIMD 1
#include <immintrin.h>
#endif

namespace rfb::impl {

namespace {

void diffRowPortable(const uint8_t* cur, const uint8_t* old, uint8_t* copy, size_t rowBytes,
                     size_t blockBytes, uint8_t* differs) {
  const bool inPlace = copy == old;
  size_t b = 0;
  for (size_t at = 0; at < rowBytes; at += blockBytes, b++) {
    const size_t n = std::min(blockBytes, rowBytes - at);
    if (!differs[b] && std::memcmp(cur + at, old + at, n) != 0) differs[b] = 1;
    if (inPlace && differs[b]) std::memcpy(copy + at, cur + at, n);
  }
  if (!inPlace) std::memcpy(copy, cur, rowBytes);
}

#ifdef ZEL_DIFF_SIMD

#define ZEL_AVX2 __attribute__((target("avx2")))

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Blocks of kVecs x 16 bytes; the short last block goes the portable way.
template <int kVecs>
void diffBlocksSse2(const uint8_t* cur, const uint8_t* old, uint8_t* copy, size_t rowBytes,
                    uint8_t* differs) {
  constexpr size_t kBlockBytes = size_t(kVecs) * 16;
  const bool inPlace = copy == old;
  const size_t whole = rowBytes / kBlockBytes;
  for (size_t b = 0; b < whole; b++) {
    const size_t at = b * kBlockBytes;
    __m128i v[kVecs];
    for (int i = 0; i < kVecs; i++)
      v[i] = load16(cur + at + 16 * i);
    if (!differs[b]) {
      __m128i same = _mm_cmpeq_epi8(v[0], load16(old + at));
      for (int i = 1; i < kVecs; i++)
        same = _mm_and_si128(same, _mm_cmpeq_epi8(v[i], load16(old + at + 16 * i)));
      if (_mm_movemask_epi8(same) != 0xFFFF)
        differs[b] = 1;
      else if (inPlace)
        continue;
    }
    for (int i = 0; i < kVecs; i++)
      store16(copy + at + 16 * i, v[i]);
  }
  const size_t done = whole * kBlockBytes;
  if (done < rowBytes)
    diffRowPortable(cur + done, old + done, copy + done, rowBytes - done, kBlockBytes,
                    differs + whole);
}

void diffRowSse2(const uint8_t* cur, const uint8_t* old, uint8_t* copy, size_t rowBytes,
                 size_t blockBytes, uint8_t* differs) {
  switch (blockBytes) {
    case 16: return diffBlocksSse2<1>(cur, old, copy, rowBytes, differs);
    case 32: return diffBlocksSse2<2>(cur, old, copy, rowBytes, differs);
    case 64: return diffBlocksSse2<4>(cur, old, copy, rowBytes, differs);
    default: return diffRowPortable(cur, old, copy, rowBytes, blockBytes, differs);
  }
}

template <int kVecs>
ZEL_AVX2 void diffBlocksAvx2(const uint8_t* cur, const uint8_t* old, uint8_t* copy,
                             size_t rowBytes, uint8_t* differs) {
  constexpr size_t kBlockBytes = size_t(kVecs) * 32;
  const bool inPlace = copy == old;
  const size_t whole = rowBytes / kBlockBytes;
  for (size_t b = 0; b < whole; b++) {
    const size_t at = b * kBlockBytes;
    __m256i v[kVecs];
    for (int i = 0; i < kVecs; i++)
      v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + at + 32 * i));
    if (!differs[b]) {
      __m256i same = _mm256_cmpeq_epi8(
          v[0], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(old + at)));
      for (int i = 1; i < kVecs; i++)
        same = _mm256_and_si256(
            same, _mm256_cmpeq_epi8(v[i], _mm256_loadu_si256(
                                              reinterpret_cast<const __m256i*>(old + at + 32 * i))));
      if (_mm256_movemask_epi8(same) != -1)
        differs[b] = 1;
      else if (inPlace)
        continue;
    }
    for (int i = 0; i < kVecs; i++)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + at + 32 * i), v[i]);
  }
  const size_t done = whole * kBlockBytes;
  if (done < rowBytes)
    diffRowPortable(cur + done, old + done, copy + done, rowBytes - done, kBlockBytes,
                    differs + whole);
}

ZEL_AVX2 void diffRowAvx2(const uint8_t* cur, const uint8_t* old, uint8_t* copy, size_t rowBytes,
                          size_t blockBytes, uint8_t* differs) {
  switch (blockBytes) {
    case 32: return diffBlocksAvx2<1>(cur, old, copy, rowBytes, differs);
    case 64: return diffBlocksAvx2<2>(cur, old, copy, rowBytes, differs);
    default: return diffRowSse2(cur, old, copy, rowBytes, blockBytes, differs);
  }
}

#endif  // ZEL_DIFF_SIMD

}  // namespace

int cpuDiffLevel() {
#ifdef ZEL_DIFF_SIMD
  static const int level = __builtin_cpu_supports("avx2") ? 2 : 1;
  return level;
#else
  return 0;
#endif
}

DiffRowFn diffRow(int level) {
#ifdef ZEL_DIFF_SIMD
  if (level >= 2 && cpuDiffLevel() >= 2) return diffRowAvx2;
  if (level >= 1) return diffRowSse2;
#else
  (void)level;
#endif
  return diffRowPortable;
}

}  // namespace rfb::impl
