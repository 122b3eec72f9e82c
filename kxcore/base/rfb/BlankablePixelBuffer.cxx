/*
 * Serves pixel reads from another buffer, with the blank region read as 0. Each read is sorted by
 * how its rectangle meets that region: outside passes through, partly inside is copied and
 * patched, wholly inside is just cleared.
 */
#include "rfb/BlankablePixelBuffer.h"

#include "plat/Exception.h"

namespace rfb {

BlankablePixelBuffer::BlankablePixelBuffer(PixelBuffer* pb)
    : PixelBuffer(pb ? pb->getPF() : PixelFormat(), pb ? pb->getRect() : Rect(),
                  pb ? pb->getColourMap() : nullptr),
      pb_(pb) {
  // The base class initialisers tolerate null so that this check is reached.
  PLAT_ASSERT(pb);
  scratch_.setPF(pf);
}

const uint8_t* BlankablePixelBuffer::getPixelsR(const Rect& r, int* stride) {
  PLAT_ASSERT(pb_);
  const Rect clamped(static_cast<RgnRect>(r));
  const int in = blank_.rectIn(static_cast<RgnRect>(clamped));
  if (in == Xregion::kRectOut) return pb_->getPixelsR(clamped, stride);

  scratch_.setSize(clamped.width(), clamped.height());
  const Rect local(0, 0, clamped.width(), clamped.height());
  if (in == Xregion::kRectPart) {
    int srcStride;
    const uint8_t* src = pb_->getPixelsR(clamped, &srcStride);
    scratch_.imageRect(local, src, srcStride);
    const Region hidden = blank_.intersect(Region(clamped));
    // The boxes are in the buffer's coordinates, while the scratch copy starts at 0,0.
    for (const RgnRect& box : hidden)
      scratch_.fillRect(Rect(box).translate(plat::Point(-clamped.tl.x, -clamped.tl.y)), 0);
  } else {
    scratch_.fillRect(local, 0);
  }
  return scratch_.getPixelsR(local, stride);
}

}  // namespace rfb
