#include "rfb/SolidPixelBuffer.h"

#include <climits>

#include "plat/Exception.h"
#include "rfb/impl/pixelAccess.h"

namespace rfb {

SolidPixelBuffer::SolidPixelBuffer(const PixelFormat& pf_, const Rect& rect_)
    : PixelBuffer(pf_, rect_, nullptr) {}

const uint8_t* SolidPixelBuffer::getPixelsR(const Rect& r, int* stride) {
  if (stride) *stride = r.width();
  int bytes = pf.bpp / 8;
  int64_t needed = r.area() * bytes;
  if (needed <= scratchBytes_) return scratch_.get();
  if (needed > INT_MAX) {
    throw plat::Exception(plat::kFmt, "Solid pixel area of %dx%d is too large", r.width(),
                          r.height());
  }
  std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(needed)]);
  for (int64_t i = 0; i < needed; i += bytes)
    impl::storePixel(block.get() + i, bytes, pixel_);
  scratch_ = std::move(block);
  scratchBytes_ = needed;
  return scratch_.get();
}

void SolidPixelBuffer::setPixel(uint32_t value) {
  pixel_ = value;
  scratch_.reset();
  scratchBytes_ = 0;
}

}  // namespace rfb
