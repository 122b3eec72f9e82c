#pragma once

#include <cstdint>
#include <cstring>

#include "aud/AudioFormat.h"
#include "plat/Exception.h"

namespace aud {
namespace impl {

// The five sample kinds of a valid format.
enum SampleKind { k16BE, k16LE, k24BE, k24LE, kF32, kSampleKinds };

inline SampleKind sampleKindOf(int depth, int coding) {
  if (coding == kIntBigEndian && depth == 16) return k16BE;
  if (coding == kIntLittleEndian && depth == 16) return k16LE;
  if (coding == kIntBigEndian && depth == 24) return k24BE;
  if (coding == kIntLittleEndian && depth == 24) return k24LE;
  if (coding == kFloatNative && depth == 32) return kF32;
  PLAT_ASSERT_DETAIL(false, "Bad coding/depth %d/%d", coding, depth);
  return kF32;
}

template <SampleKind K>
constexpr int kSampleBytes = K == kF32                    ? 4
                             : (K == k24BE || K == k24LE) ? 3
                                                          : 2;
template <SampleKind K>
constexpr bool kIs24 = K == k24BE || K == k24LE;

// The integer value of a sample in its own depth, sign-extended.
template <SampleKind K>
inline int32_t loadInt(const uint8_t* p) {
  if constexpr (K == k16BE) return int16_t(p[0] << 8 | p[1]);
  if constexpr (K == k16LE) return int16_t(p[1] << 8 | p[0]);
  if constexpr (K == k24BE) return int32_t(uint32_t(p[0] << 16 | p[1] << 8 | p[2]) << 8) >> 8;
  if constexpr (K == k24LE) return int32_t(uint32_t(p[2] << 16 | p[1] << 8 | p[0]) << 8) >> 8;
  return 0;
}

template <SampleKind K>
inline void storeInt(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  if constexpr (K == k16BE) {
    p[0] = uint8_t(u >> 8);
    p[1] = uint8_t(u);
  } else if constexpr (K == k16LE) {
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
  } else if constexpr (K == k24BE) {
    p[0] = uint8_t(u >> 16);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u);
  } else if constexpr (K == k24LE) {
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
  }
}

// Truncated toward zero and clamped; NaN becomes silence. The clamp is done
// in float so that no value outside int range is ever cast.
inline int32_t floatToInt(float x, float full) {
  float scaled = x * full;
  if (scaled >= full) return static_cast<int32_t>(full);
  if (scaled <= -full - 1) return -static_cast<int32_t>(full) - 1;
  if (!(scaled == scaled)) return 0;
  return static_cast<int32_t>(scaled);
}

// A sample scaled to -1..1, and back (truncated and clamped).
template <SampleKind K>
inline float loadSample(const uint8_t* p) {
  if constexpr (K == kF32) {
    float x;
    memcpy(&x, p, 4);
    return x;
  } else {
    return static_cast<float>(loadInt<K>(p)) * (kIs24<K> ? 1.0f / 8388608.0f : 1.0f / 32768.0f);
  }
}

template <SampleKind K>
inline void storeSample(uint8_t* p, float x) {
  if constexpr (K == kF32)
    memcpy(p, &x, 4);
  else
    storeInt<K>(p, floatToInt(x, kIs24<K> ? 8388607.0f : 32767.0f));
}

// The same, chosen by kind at run time.
inline constexpr float (*kLoadSample[kSampleKinds])(const uint8_t*) = {
    &loadSample<k16BE>, &loadSample<k16LE>, &loadSample<k24BE>, &loadSample<k24LE>,
    &loadSample<kF32>};
inline constexpr void (*kStoreSample[kSampleKinds])(uint8_t*, float) = {
    &storeSample<k16BE>, &storeSample<k16LE>, &storeSample<k24BE>, &storeSample<k24LE>,
    &storeSample<kF32>};
// Nothing for kF32.
inline constexpr void (*kStoreInt[kSampleKinds])(uint8_t*, int32_t) = {
    &storeInt<k16BE>, &storeInt<k16LE>, &storeInt<k24BE>, &storeInt<k24LE>, &storeInt<kF32>};

}  // namespace impl
}  // namespace aud
