#include "RtpTestVideoSource.h"

#include "rfb/PixelBuffer.h"
#include "rfb/UpdateInfo.h"

namespace rtp {

RtpTestVideoSource::RtpTestVideoSource(rfb::PixelBuffer* pb_, rfb::PixelBuffer* nativePb_)
    : pb(pb_), nativePb(nativePb_ ? nativePb_ : pb_) {}

void RtpTestVideoSource::changedAll() {
  addChanged(rfb::Region(pb->getRect()));
}

void RtpTestVideoSource::addChanged(const rfb::Region& r) {
  changed.assignUnion(r);
}

void RtpTestVideoSource::addCopied(const rfb::Region& r, const plat::Point& delta) {
  // Two copies with different deltas cannot travel as one: the older one
  // is sent as changed pixels.
  if (!copied.isEmpty() && !(delta == copyDelta)) {
    changed.assignUnion(copied);
    copied.clear();
  }
  copied.assignUnion(r);
  copyDelta = delta;
  changed.assignSubtract(r);
}

void RtpTestVideoSource::startVideo(VideoSourceCallback* cb) {
  starts++;
  if (changed.isEmpty() && copied.isEmpty()) {
    waiting_ = cb;
    return;
  }
  waiting_ = nullptr;
  rfb::UpdateInfo info;
  info.changed.take(changed);
  info.copied.take(copied);
  info.copyDelta = copyDelta;
  copyDelta = plat::Point(0, 0);
  framesServed++;
  cb->frameGrabbed(*pb, *nativePb, info);
}

void RtpTestVideoSource::regionLost(const rfb::Region& r, bool, bool) {
  addChanged(r.intersect(rfb::Region(pb->getRect())));
}

rfb::Rect RtpTestVideoSource::rect() {
  return pb->getRect();
}

rfb::PixelFormat RtpTestVideoSource::pixelFormat() {
  return pb->getPF();
}

void RtpTestVideoSource::stopVideo() {
  stops++;
  waiting_ = nullptr;
}

}  // namespace rtp
