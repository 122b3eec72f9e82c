#pragma once

#include <vector>

#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rtp/VideoSource.h"

namespace rfb {
class PixelBuffer;
}

namespace rtp {

// Serves one pixel buffer: what the test reports changed or copied goes
// out with the next request; a request made while nothing changed waits
// until the next one (the test drives the sender, which asks again).
class RtpTestVideoSource : public VideoSource {
 public:
  // pb, nativePb: not owned, outlive this; nativePb null means pb.
  explicit RtpTestVideoSource(rfb::PixelBuffer* pb, rfb::PixelBuffer* nativePb = nullptr);

  // The whole buffer is changed (the first frame of a new viewer).
  void changedAll();
  void addChanged(const rfb::Region& r);
  // A copy of r (its destination) moved by delta since the last frame.
  void addCopied(const rfb::Region& r, const plat::Point& delta);

  // Hands out a frame at once when something changed, else keeps cb.
  void startVideo(VideoSourceCallback* cb) override;
  // Lost areas become changed (all of them at once).
  void regionLost(const rfb::Region& r, bool tellServer, bool invalidate) override;
  rfb::Rect rect() override;
  void setPixelFormatFromVideo(const rfb::PixelFormat& pf) override { formats.push_back(pf); }
  rfb::PixelFormat pixelFormat() override;
  void stopVideo() override;

  VideoSourceCallback* waiting() const { return waiting_; }
  int framesServed = 0;
  int starts = 0, stops = 0;
  std::vector<rfb::PixelFormat> formats;  // asked for by the sender

 private:
  rfb::PixelBuffer* pb;                     // not owned
  rfb::PixelBuffer* nativePb;               // not owned
  VideoSourceCallback* waiting_ = nullptr;  // not owned
  rfb::Region changed;
  rfb::Region copied;
  plat::Point copyDelta;
};

}  // namespace rtp
