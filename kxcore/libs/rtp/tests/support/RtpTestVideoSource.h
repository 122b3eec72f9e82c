#pragma once

#include <vector>

#include "plat/Timer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rtp/VideoSource.h"

namespace rfb {
class PixelBuffer;
}

namespace rtp {

// Serves one pixel buffer: what the test reports changed or copied goes
// out with the next request; a request made while nothing changed waits
// until something does, and is then served from a zero-delay timer of the
// thread's event loop, as a connection serves it from its own loop.
class RtpTestVideoSource : public VideoSource, private plat::Timer::Callback {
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
  // Lost areas become changed (all of them at once); each call is kept.
  void regionLost(const rfb::Region& r, bool tellServer, bool invalidate) override;
  rfb::Rect rect() override;
  void setPixelFormatFromVideo(const rfb::PixelFormat& pf) override { formats.push_back(pf); }
  // The last format the sender set (the frames keep the buffer's own).
  rfb::PixelFormat pixelFormat() override;
  void stopVideo() override;

  VideoSourceCallback* waiting() const { return waiting_; }
  // What the next frame holds.
  const rfb::Region& pendingChanged() const { return changed; }
  struct Lost {
    rfb::Region region;
    bool tellServer, invalidate;
  };
  std::vector<Lost> lost;
  int framesServed = 0;
  int starts = 0, stops = 0;
  std::vector<rfb::PixelFormat> formats;  // asked for by the sender

 private:
  // A waiting request has something to take.
  void changesArrived();
  bool handleTimeout(plat::Timer* timer) override;
  void serve(VideoSourceCallback* cb);

  plat::Timer serveTimer{this};
  rfb::PixelBuffer* pb;                     // not owned
  rfb::PixelBuffer* nativePb;               // not owned
  VideoSourceCallback* waiting_ = nullptr;  // not owned
  rfb::Region changed;
  rfb::Region copied;
  plat::Point copyDelta;
};

}  // namespace rtp
