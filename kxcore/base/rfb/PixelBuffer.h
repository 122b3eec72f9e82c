#pragma once

#include <cstdint>

#include "rfb/ImageGetter.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

namespace plat {
class SharedMem;
}

namespace rfb {

class ColourMap;
class Region;

// A rectangle of pixels in one format, readable a rectangle at a time. The
// rectangle is in desktop coordinates and need not start at 0,0. Strides
// are counted in pixels.
class PixelBuffer : public ImageGetter {
 public:
  ~PixelBuffer() override;

  // Copies r (inside the buffer) row by row through getPixelsR.
  void getImage(void* dst, const Rect& r, int dstStride) override;
  virtual const ColourMap* getColourMap() const { return colourMap; }
  // The pixel at r's top-left; row k starts *stride * k pixels further.
  virtual const uint8_t* getPixelsR(const Rect& r, int* stride) = 0;
  // Buffers whose pixels come from elsewhere refresh the region first.
  virtual void grabRegion(const Region& region);
  // Buffers over a shared-memory segment return it.
  virtual plat::SharedMem* getSharedMem() { return nullptr; }

  const PixelFormat& getPF() const { return pf; }
  const Rect& getRect() const { return rect; }
  int width() const { return rect.width(); }
  int height() const { return rect.height(); }
  void grabAll();

 protected:
  PixelBuffer() : colourMap(nullptr) {}
  PixelBuffer(const PixelFormat& pf_, const Rect& rect_, const ColourMap* colourMap_)
      : pf(pf_), rect(rect_), colourMap(colourMap_) {}

  PixelFormat pf;
  Rect rect;
  const ColourMap* colourMap;  // not owned; null for true colour
};

}  // namespace rfb
