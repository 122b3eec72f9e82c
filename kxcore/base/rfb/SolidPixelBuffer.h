#pragma once

#include <cstdint>
#include <memory>

#include "rfb/PixelBuffer.h"

namespace rfb {

// Every pixel has one value. Reads are served from a scratch block that is
// filled once and reused for any smaller request.
class SolidPixelBuffer : public PixelBuffer {
 public:
  SolidPixelBuffer(const PixelFormat& pf, const Rect& rect);

  // *stride is r's width; valid until the next setPixel or larger read.
  const uint8_t* getPixelsR(const Rect& r, int* stride) override;
  void setPixel(uint32_t value);
  uint32_t getPixel() const { return pixel_; }

 private:
  uint32_t pixel_ = 0;
  std::unique_ptr<uint8_t[]> scratch_;
  int64_t scratchBytes_ = 0;
};

}  // namespace rfb
