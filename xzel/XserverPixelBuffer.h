#pragma once

// The framebuffer of one X screen as a pixel buffer: encoders read the
// pixels straight from the memory the X server draws into, while the
// frame token is the core's.

#include "rfb/FullFramePixelBuffer.h"

namespace xzel {

struct ScreenLayout;

class XserverPixelBuffer : public rfb::FullFramePixelBuffer {
 public:
  XserverPixelBuffer() = default;
  ~XserverPixelBuffer() override;

  // Describes screen over its framebuffer as X reported it (stride in
  // pixels, 0: the screen width). Raises plat::Exception "Unsupported
  // palettized visual depth %d".
  bool setup(int screen, const rfb::ColourMap* colourMap, const ScreenLayout& layout);

  // The pixels are in this buffer's memory already.
  void grabRegion(const rfb::Region& region) override;

  int screen() const { return screen_; }

 private:
  int screen_ = -1;
  uint8_t* framebuffer_ = nullptr;  // not owned
};

}  // namespace xzel
