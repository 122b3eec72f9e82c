#include "rfb/PixelBuffer.h"

#include <cstddef>
#include <cstring>

#include "rfb/Region.h"

namespace rfb {

PixelBuffer::~PixelBuffer() = default;

void PixelBuffer::getImage(void* dst, const Rect& r, int dstStride) {
  if (r.isEmpty()) return;
  int srcStride = 0;
  const uint8_t* src = getPixelsR(r, &srcStride);
  int bytes = pf.bpp / 8;
  if (dstStride == 0) dstStride = r.width();
  size_t rowBytes = size_t(r.width()) * bytes;
  uint8_t* out = static_cast<uint8_t*>(dst);
  for (int y = 0; y < r.height(); y++) {
    std::memcpy(out, src, rowBytes);
    out += ptrdiff_t(dstStride) * bytes;
    src += ptrdiff_t(srcStride) * bytes;
  }
}

void PixelBuffer::grabRegion(const Region&) {}

void PixelBuffer::grabAll() {
  grabRegion(Region(rect));
}

}  // namespace rfb
