#pragma once

#include "rfb/Rect.h"

namespace rfb {

// Anything that can copy a rectangle of its pixels out.
class ImageGetter {
 public:
  virtual ~ImageGetter();
  // dstStride in pixels; 0 means r's width.
  virtual void getImage(void* dst, const Rect& r, int dstStride) = 0;
};

}  // namespace rfb
