#pragma once

#include "rfb/FullFramePixelBuffer.h"

namespace rfb {

// A full-frame buffer whose format and size can change.
class ConfigurablePixelBuffer : public FullFramePixelBuffer {
 public:
  virtual void setPF(const PixelFormat& pf) = 0;
  virtual void setSize(int width, int height) = 0;
  // Not owned; must outlive its use.
  virtual void setColourMap(const ColourMap* cm) { colourMap = cm; }

 protected:
  ConfigurablePixelBuffer() = default;
};

}  // namespace rfb
