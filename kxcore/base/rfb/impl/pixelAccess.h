#pragma once

// Loads and stores of one pixel value. 16- and 32-bit values are in host
// byte order as stored; 24-bit values are three bytes, least significant
// first.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rfb::impl {

template <int kBytes>
inline uint32_t load(const uint8_t* p) {
  if constexpr (kBytes == 1) {
    return p[0];
  } else if constexpr (kBytes == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (kBytes == 3) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <int kBytes>
inline void store(uint8_t* p, uint32_t v) {
  if constexpr (kBytes == 1) {
    p[0] = uint8_t(v);
  } else if constexpr (kBytes == 2) {
    uint16_t s = uint16_t(v);
    std::memcpy(p, &s, 2);
  } else if constexpr (kBytes == 3) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// The same for a size known only at run time; 0 and nothing for other sizes.
inline uint32_t loadPixel(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return load<1>(p);
    case 2:
      return load<2>(p);
    case 3:
      return load<3>(p);
    case 4:
      return load<4>(p);
  }
  return 0;
}

inline void storePixel(uint8_t* p, int bytes, uint32_t v) {
  switch (bytes) {
    case 1:
      store<1>(p, v);
      break;
    case 2:
      store<2>(p, v);
      break;
    case 3:
      store<3>(p, v);
      break;
    case 4:
      store<4>(p, v);
      break;
  }
}

// Calls f with the byte size of a pixel as a compile-time constant.
template <typename F>
inline void withBytes(int bytes, F&& f) {
  switch (bytes) {
    case 1:
      f(std::integral_constant<int, 1>());
      break;
    case 2:
      f(std::integral_constant<int, 2>());
      break;
    case 3:
      f(std::integral_constant<int, 3>());
      break;
    case 4:
      f(std::integral_constant<int, 4>());
      break;
  }
}

}  // namespace rfb::impl
