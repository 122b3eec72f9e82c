#pragma once

#include "rfb/PixelBuffer.h"
#include "rfb/Rect.h"

namespace rfb {

// Refuses a rectangle that does not lie inside the pixel buffer: reading it
// would run outside the framebuffer. Compares corners only, so no size is
// computed from a rectangle before it is known to be sane.
void checkRectInside(const Rect& rect, const PixelBuffer& pb);

}  // namespace rfb
