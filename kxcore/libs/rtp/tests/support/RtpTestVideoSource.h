#pragma once

#include "rfb/Region.h"
#include "rtp/VideoSource.h"

namespace rfb {
class PixelBuffer;
}

namespace rtp {

// Serves one pixel buffer: each change or copy the test reports becomes
// the next frame.
class RtpTestVideoSource : public VideoSource {
 public:
  // pb, nativePb: not owned, outlive this; nativePb null means pb.
  explicit RtpTestVideoSource(rfb::PixelBuffer* pb, rfb::PixelBuffer* nativePb = nullptr);

  // The whole buffer is changed (the first frame of a new viewer).
  void changedAll();
  void addChanged(const rfb::Region& r);
  // A copy of r (its destination) moved by delta since the last frame.
  void addCopied(const rfb::Region& r, const plat::Point& delta);
  // False while nothing changed or was copied; then both are cleared.
  bool nextFrame(VideoFrame& f) override;

  double interval = -1;
  int framesServed = 0;

 private:
  rfb::PixelBuffer* pb;        // not owned
  rfb::PixelBuffer* nativePb;  // not owned
  rfb::Region changed;
  rfb::Region copied;
  plat::Point copyDelta;
};

}  // namespace rtp
