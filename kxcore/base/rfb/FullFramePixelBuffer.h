#pragma once

#include <cstdint>

#include "rfb/WritablePixelBuffer.h"

namespace rfb {

// Rows of pixels in memory that this class does not own.
class FullFramePixelBuffer : public WritablePixelBuffer {
 public:
  // stride 0 means the rectangle's width.
  FullFramePixelBuffer(const PixelFormat& pf, const Rect& rect, const ColourMap* colourMap,
                       uint8_t* data, int stride);
  // A window onto b's pixels of r (clipped to b), moved so that r's
  // top-left becomes 0,0. b must outlive the window.
  FullFramePixelBuffer(WritablePixelBuffer& b, const Rect& r);

  uint8_t* getPixelsRW(const Rect& r, int* stride) override;

  uint8_t* getData() const { return data; }
  int getStride() const { return stride; }

 protected:
  FullFramePixelBuffer() = default;

  uint8_t* data = nullptr;  // not owned by this class
  int stride = 0;           // pixels
};

}  // namespace rfb
