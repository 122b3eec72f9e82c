#pragma once

#include <cstdint>

#include "rfb/ConfigurablePixelBuffer.h"

namespace rfb {

// A full-frame buffer that owns its pixel memory (stride = width). Blocks
// are allocated with new uint8_t[]. A size whose bytes do not fit in an int
// raises plat::Exception and leaves the buffer unchanged.
class ManagedPixelBuffer : public ConfigurablePixelBuffer {
 public:
  ManagedPixelBuffer();
  // Allocates at once; the pixels are not cleared.
  ManagedPixelBuffer(const PixelFormat& pf, const Rect& rect, const ColourMap* cm = nullptr);
  ~ManagedPixelBuffer() override;
  ManagedPixelBuffer(const ManagedPixelBuffer&) = delete;
  ManagedPixelBuffer& operator=(const ManagedPixelBuffer&) = delete;

  // A new format clears all of the memory; the block is replaced only when
  // it is too small.
  void setPF(const PixelFormat& pf) override;
  // A new size gets a new cleared block; with keepContentOnResize the old
  // pixels that both sizes share stay at the top-left.
  void setSize(int width, int height) override;

  // width * height * bpp / 8.
  int64_t sizeBytes() const { return bytesFor(pf, rect.width(), rect.height()); }
  int capacity() const { return capacity_; }

  // Takes over a block of capacity bytes (at least sizeBytes()).
  void setBuffer(uint8_t* block, int capacity);
  void setBuffer(uint8_t* block, int capacity, const Rect& r);
  // Hands the block to the caller; the buffer is left without memory and
  // with width 0.
  uint8_t* releaseBuffer();

  bool keepContentOnResize = false;

 private:
  static int64_t bytesFor(const PixelFormat& pf, int w, int h);
  // Raises when the bytes of w x h pixels of pf do not fit the block size.
  static void checkSize(const PixelFormat& pf, int w, int h);
  // Makes the memory large enough after a format or size change.
  void fitMemory();

  int capacity_ = 0;  // bytes of the owned block
};

}  // namespace rfb
