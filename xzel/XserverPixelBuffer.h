#pragma once

// The framebuffer of one X screen as a pixel buffer: encoders read the
// pixels straight from the memory the X server draws into.

#include "rfb/FullFramePixelBuffer.h"

namespace xzel {

class XserverPixelBuffer : public rfb::FullFramePixelBuffer {
 public:
  XserverPixelBuffer() = default;
  ~XserverPixelBuffer() override;

  // Describes screen over its framebuffer (stride in pixels, 0: the screen
  // width). Raises plat::Exception "Unsupported palettized visual depth %d".
  bool setup(int screen, const rfb::ColourMap* colourMap, uint8_t* framebuffer, int stride);

  // The pixels are in this buffer's memory already.
  void grabRegion(const rfb::Region& region) override;

  int screen() const { return screen_; }
  // Set while pixels are read from the X server; never in this display.
  bool reading() const { return reading_; }

 private:
  int screen_ = -1;
  uint8_t* framebuffer_ = nullptr;  // not owned
  bool reading_ = false;
};

}  // namespace xzel
