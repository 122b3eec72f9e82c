#pragma once

#include "plat/Point.h"

namespace rfb {

// Copies a block rotated clockwise by orientation * 90 degrees (0..3). size
// is the destination's (w, h); the source is h x w for odd orientations.
// Strides in pixels: the destination's 0 = w, the source's 0 = h for odd
// orientations and w for even ones.
void copyRotated(const void* src, void* dst, const plat::Point& size, int bytesPerPixel,
                 int srcStride, int dstStride, int orientation);

}  // namespace rfb
