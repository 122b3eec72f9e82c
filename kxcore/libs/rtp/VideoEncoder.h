#pragma once

#include <optional>

#include "plat/NonCopyable.h"
#include "plat/Point.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"

namespace rfb {
class PixelBuffer;
}

namespace rtp {

// One frame handed to a video encoder by the video sender.
struct VideoFrame {
  rfb::PixelBuffer* pb = nullptr;        // not owned: in the pixel format to send
  rfb::PixelBuffer* nativePb = nullptr;  // not owned
  int mapFirst = 0, mapEnd = 0;          // colour-map entries to send
  rfb::Region copied;
  plat::Point copyDelta;
  rfb::Region changed;
  int maxPayloadLen = 1200;  // bytes
  void* context = nullptr;   // handed back with each payload
  double interval = -1;      // seconds between frames; -1 none
};

// Turns frames into payloads: startFrame, then encode until it returns true.
class VideoEncoder : plat::NonCopyable {
 public:
  virtual ~VideoEncoder() = default;
  virtual void startFrame(const VideoFrame& f) = 0;
  // *pixelsOut: pixels encoded by this call. True when the frame is done.
  virtual bool encode(int* pixelsOut) = 0;
  // Widens a region about to be sent to what suits the encoder.
  virtual void alignRegion(rfb::Region& r, const plat::Point& origin) = 0;
  // The pixel format the viewer asked for, if it named one.
  virtual std::optional<rfb::PixelFormat> viewerPixelFormat() const = 0;
  virtual bool isLossy() const = 0;
};

}  // namespace rtp
