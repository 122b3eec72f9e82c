#pragma once

#include <cstdint>

#include "plat/Point.h"
#include "rfb/Blend.h"
#include "rfb/PixelBuffer.h"
#include "rfb/Rgba.h"

namespace rfb {

class Region;

// A pixel buffer whose memory is laid out as rows that can be written. The
// drawing operations clip to the buffer's rectangle and take pixel values
// in the buffer's own format.
class WritablePixelBuffer : public PixelBuffer {
 public:
  const uint8_t* getPixelsR(const Rect& r, int* stride) override { return getPixelsRW(r, stride); }
  // The pixel at r's top-left (null for an empty r); r must lie inside.
  virtual uint8_t* getPixelsRW(const Rect& r, int* stride) = 0;

  // One pixel at a point inside the buffer.
  uint32_t getPixel(const plat::Point& p);
  void setPixel(const plat::Point& p, uint32_t pixel);

  void fillRect(const Rect& r, uint32_t pixel);
  // src holds r's pixels in this buffer's format; srcStride 0 = r's width.
  void imageRect(const Rect& r, const void* src, int srcStride = 0);
  // As imageRect where the pixel's mask bit is 1: one bit per pixel, most
  // significant first, rows of maskStride bytes (0 = (r's width + 7) / 8);
  // column x uses bit (x - r.x1) + maskOffset of its row.
  void maskRect(const Rect& r, const void* src, const uint8_t* mask, int srcStride = 0,
                int maskStride = 0, int maskOffset = 0);
  void fillRectMask(const Rect& r, uint32_t pixel, const uint8_t* mask, int maskStride = 0,
                    int maskOffset = 0);
  void xorRect(const Rect& r, uint32_t value);
  // Colours from top (first row) to bottom (last row) of r.
  void fillRectGradient(const Rect& r, const Rgba& top, const Rgba& bottom);
  void drawRectOutline(const Rect& r, uint32_t pixel, int thickness);
  // Bresenham line from p0 towards p1, p1 itself not drawn.
  void drawLine(const plat::Point& p0, const plat::Point& p1, uint32_t pixel);
  void drawRoundedRect(const Rect& r, int radius, uint32_t pixel);
  // Moves the pixels of r - delta to r.
  void copyRect(const Rect& r, const plat::Point& delta);
  // copyRect of every box, ordered so that no source is overwritten first.
  void copyRegion(const Region& region, const plat::Point& delta);

  // Draws this buffer into dest: srcOrigin lands on destRect's top-left.
  void blendInto(const plat::Point& srcOrigin, WritablePixelBuffer& dest, const Rect& destRect,
                 BlendOp op);
  // Paints a premultiplied colour through one coverage byte per pixel,
  // rows of coverageStride bytes (0 = r's width).
  void blendCoverage(const Rect& r, const Rgba& colour, const uint8_t* coverage,
                     int coverageStride = 0);

 protected:
  WritablePixelBuffer() = default;
  WritablePixelBuffer(const PixelFormat& pf_, const Rect& rect_, const ColourMap* colourMap_)
      : PixelBuffer(pf_, rect_, colourMap_) {}
};

// Copies region from source (at each box moved by delta) into dest, in tiles
// of at most tileSize; both buffers have the same pixel format.
void copyRegionBetween(PixelBuffer& source, const plat::Point& delta, WritablePixelBuffer& dest,
                       const Region& region, const plat::Point& tileSize);

}  // namespace rfb
