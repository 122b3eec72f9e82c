#pragma once

#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

namespace rfb {
class PixelBuffer;
class Region;
struct UpdateInfo;
}  // namespace rfb

namespace rtp {

// Takes the one frame a video source hands out for one startVideo.
class VideoSourceCallback {
 public:
  // pb: the frame in the pixel format to send; nativePb: the buffer it is
  // translated from; info: the copied region with its offset and the
  // changed region. All valid during the call only. The source has
  // forgotten this callback before the call, so it may ask for the next
  // frame from inside.
  virtual void frameGrabbed(rfb::PixelBuffer& pb, rfb::PixelBuffer& nativePb,
                            const rfb::UpdateInfo& info) = 0;

 protected:
  ~VideoSourceCallback() = default;
};

// The desktop behind a video track, as one viewer connection sees it: it
// hands out one frame per request, holding the request until something
// changed.
class VideoSource {
 public:
  // Asks for the next frame: cb (not owned) gets exactly one frameGrabbed,
  // during this call or later on the same thread, unless stopVideo comes
  // first. One request at a time.
  virtual void startVideo(VideoSourceCallback* cb) = 0;
  // The frames that carried r did not arrive: it goes again, soon, in one
  // repair for a burst of losses. tellServer: read the desktop's pixels of
  // r again; invalidate: the viewer's picture is no copy source any more.
  virtual void regionLost(const rfb::Region& r, bool tellServer, bool invalidate) = 0;
  // The viewer's framebuffer rectangle.
  virtual rfb::Rect rect() = 0;
  // The frames' pixel format becomes pf (the encoder's choice).
  virtual void setPixelFormatFromVideo(const rfb::PixelFormat& pf) = 0;
  virtual rfb::PixelFormat pixelFormat() = 0;
  // Withdraws the request; no frame is handed out.
  virtual void stopVideo() = 0;
  virtual ~VideoSource() = default;
};

}  // namespace rtp
