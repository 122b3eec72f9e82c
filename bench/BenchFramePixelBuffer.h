#pragma once

// The desktop frames as native 32-bit pixel buffers: at their own size, or
// on the 1920x1080 screen (BenchFrames.h).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

namespace bench {

// The frame "<name>.ppm" at its own size, loaded once; null when absent.
inline rfb::ManagedPixelBuffer* framePixelBuffer(const std::string& name) {
  static std::map<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>> cache;
  std::unique_ptr<rfb::ManagedPixelBuffer>& pb = cache[name];
  if (pb) return pb.get();
  const Frame* f = findFrame(name);
  if (!f) return nullptr;
  pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                 rfb::Rect(0, 0, f->width, f->height));
  rgbToPixel32(f->rgb.data(), f->pixels(), 0, reinterpret_cast<uint32_t*>(pb->getData()));
  return pb.get();
}

// The frame "<name>.ppm" on the 1920x1080 screen, loaded once; null when
// absent.
inline rfb::ManagedPixelBuffer* screenPixelBuffer(const std::string& name) {
  static std::map<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>> cache;
  std::unique_ptr<rfb::ManagedPixelBuffer>& pb = cache[name];
  if (pb) return pb.get();
  std::vector<uint8_t> rgb = screenRgb(name);
  if (rgb.empty()) return nullptr;
  pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                 rfb::Rect(0, 0, kFrameWidth, kFrameHeight));
  rgbToPixel32(rgb.data(), kFramePixels, 0, reinterpret_cast<uint32_t*>(pb->getData()));
  return pb.get();
}

}  // namespace bench
