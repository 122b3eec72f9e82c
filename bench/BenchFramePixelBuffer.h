#pragma once

// The desktop frames as native 32-bit pixel buffers, for the benchmarks of
// the RFB base library.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

namespace bench {

inline const char* const kFrameNames[] = {"desktop", "photo", "term", "web"};

// The frame "<name>.ppm" in the native format, loaded once; null when absent.
inline rfb::ManagedPixelBuffer* framePixelBuffer(const std::string& name) {
  static std::map<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>> cache;
  std::unique_ptr<rfb::ManagedPixelBuffer>& pb = cache[name];
  if (pb) return pb.get();
  std::vector<uint8_t> rgb =
      readFrameRgb(std::string(ZEL_SHARED_DIR) + "/frames/" + name + ".ppm");
  if (rgb.empty()) return nullptr;
  pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                 rfb::Rect(0, 0, kFrameWidth, kFrameHeight));
  rgbToPixel32(rgb.data(), kFramePixels, 0, reinterpret_cast<uint32_t*>(pb->getData()));
  return pb.get();
}

}  // namespace bench
