#include "rfb/FullFramePixelBuffer.h"

#include <cstddef>

#include "plat/Exception.h"

namespace rfb {

FullFramePixelBuffer::FullFramePixelBuffer(const PixelFormat& pf_, const Rect& rect_,
                                           const ColourMap* colourMap_, uint8_t* data_, int stride_)
    : WritablePixelBuffer(pf_, rect_, colourMap_),
      data(data_),
      stride(stride_ != 0 ? stride_ : rect_.width()) {}

FullFramePixelBuffer::FullFramePixelBuffer(WritablePixelBuffer& b, const Rect& r) {
  pf = b.getPF();
  colourMap = b.getColourMap();
  Rect clipped = r.intersect(b.getRect());
  data = b.getPixelsRW(clipped, &stride);
  rect = clipped.translate(plat::Point(-r.tl.x, -r.tl.y));
}

uint8_t* FullFramePixelBuffer::getPixelsRW(const Rect& r, int* stride_) {
  if (stride_) *stride_ = stride;
  if (r.isEmpty()) return nullptr;
  PLAT_ASSERT_DETAIL(rect.encloses(r),
                     "getPixelsRW out of bounds: %d,%d to %d,%d outside %d,%d to %d,%d", r.tl.x,
                     r.tl.y, r.br.x, r.br.y, rect.tl.x, rect.tl.y, rect.br.x, rect.br.y);
  ptrdiff_t offset = ptrdiff_t(r.tl.x - rect.tl.x) + ptrdiff_t(r.tl.y - rect.tl.y) * stride;
  return data + offset * (pf.bpp / 8);
}

}  // namespace rfb
