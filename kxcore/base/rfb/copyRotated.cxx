#include "rfb/copyRotated.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rfb {

void copyRotated(const void* src, void* dst, const plat::Point& size, int bytesPerPixel,
                 int srcStride, int dstStride, int orientation) {
  int w = size.x, h = size.y;
  bool odd = orientation % 2 != 0;
  if (dstStride == 0) dstStride = w;
  if (srcStride == 0) srcStride = odd ? h : w;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      int sx, sy;
      switch (orientation) {
        case 1:
          sx = y;
          sy = w - 1 - x;
          break;
        case 2:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 3:
          sx = h - 1 - y;
          sy = x;
          break;
        default:
          sx = x;
          sy = y;
          break;
      }
      std::memcpy(d + (ptrdiff_t(y) * dstStride + x) * bytesPerPixel,
                  s + (ptrdiff_t(sy) * srcStride + sx) * bytesPerPixel, size_t(bytesPerPixel));
    }
  }
}

}  // namespace rfb
