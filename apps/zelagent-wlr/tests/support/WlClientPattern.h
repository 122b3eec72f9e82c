#pragma once

// The picture zel_test_wlclient draws for "pattern": every pixel differs
// from its neighbours in each direction, and the high bits of x and y show
// in blue, so that a shifted, cut or mirrored capture cannot match.

#include <cstdint>

namespace zeltest {

// 0x00RRGGBB.
inline uint32_t wlPatternPixel(int x, int y) {
  uint32_t r = uint32_t(x) & 0xff;
  uint32_t g = uint32_t(y) & 0xff;
  uint32_t b = ((uint32_t(x) >> 8) * 16 + (uint32_t(y) >> 8) * 64 + 0x25) & 0xff;
  return (r << 16) | (g << 8) | b;
}

}  // namespace zeltest
