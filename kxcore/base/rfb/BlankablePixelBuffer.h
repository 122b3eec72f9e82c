#pragma once

#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelBuffer.h"
#include "rfb/Region.h"

namespace rfb {

// Another buffer's pixels with some areas hidden: reads of the blank region
// give pixel value 0. Format, rectangle and colour map are the other
// buffer's, taken when this one is made.
class BlankablePixelBuffer : public PixelBuffer {
 public:
  // pb: not owned; outlives this buffer.
  explicit BlankablePixelBuffer(PixelBuffer* pb);

  void setBlankRegion(const Region& region) { blank_ = region; }
  const Region& getBlankRegion() const { return blank_; }

  // Straight from the other buffer when r lies outside the blank region,
  // else from a scratch copy with the blank part cleared, valid until the
  // next read.
  const uint8_t* getPixelsR(const Rect& r, int* stride) override;

 private:
  PixelBuffer* pb_;  // not owned
  Region blank_;
  ManagedPixelBuffer scratch_;  // at 0,0, r's size
};

}  // namespace rfb
