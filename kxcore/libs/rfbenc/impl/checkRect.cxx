/*
 * Passes a rectangle that the buffer's own rectangle encloses, and otherwise throws an exception
 * whose text gives the corners of both.
 */
#include "rfbenc/impl/checkRect.h"

#include "plat/Exception.h"

namespace rfb {

void checkRectInside(const Rect& rect, const PixelBuffer& pb) {
  const Rect& fb = pb.getRect();
  if (fb.encloses(rect)) return;
  throw plat::Exception(plat::kFmt,
                        "Rectangle %d,%d-%d,%d lies outside the framebuffer %d,%d-%d,%d", rect.tl.x,
                        rect.tl.y, rect.br.x, rect.br.y, fb.tl.x, fb.tl.y, fb.br.x, fb.br.y);
}

}  // namespace rfb
