#pragma once

// The shared desktop frames as native 32-bit pixel buffers, for the
// benchmarks of the encoders and the paths built on them.

#include <map>
#include <memory>
#include <string>

#include "BenchFrames.h"
#include "rfb/ManagedPixelBuffer.h"

namespace bench {

// The frame "<name>.ppm" of the frames folder, loaded once; null when absent.
inline rfb::ManagedPixelBuffer* framePixelBuffer(const std::string& name) {
  static std::map<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second.get();
  std::unique_ptr<rfb::ManagedPixelBuffer>& pb = cache[name];
  std::vector<uint8_t> rgb = readFrameRgb(std::string(ZEL_SHARED_DIR) + "/frames/" + name + ".ppm");
  if (rgb.empty()) return nullptr;
  pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                 rfb::Rect(0, 0, kFrameWidth, kFrameHeight));
  rgbToPixel32(rgb.data(), kFramePixels, 0, reinterpret_cast<uint32_t*>(pb->getData()));
  return pb.get();
}

}  // namespace bench
