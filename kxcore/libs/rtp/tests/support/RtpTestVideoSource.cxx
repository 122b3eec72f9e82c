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
  changesArrived();
}

void RtpTestVideoSource::changesArrived() {
  if (waiting_ && !(changed.isEmpty() && copied.isEmpty())) serveTimer.start(0);
}

bool RtpTestVideoSource::handleTimeout(plat::Timer*) {
  if (waiting_ && !(changed.isEmpty() && copied.isEmpty())) {
    VideoSourceCallback* cb = waiting_;
    waiting_ = nullptr;
    serve(cb);
  }
  return false;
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
  changesArrived();
}

void RtpTestVideoSource::startVideo(VideoSourceCallback* cb) {
  starts++;
  if (changed.isEmpty() && copied.isEmpty()) {
    waiting_ = cb;
    return;
  }
  waiting_ = nullptr;
  serve(cb);
}

void RtpTestVideoSource::serve(VideoSourceCallback* cb) {
  rfb::UpdateInfo info;
  info.changed.take(changed);
  info.copied.take(copied);
  info.copyDelta = copyDelta;
  copyDelta = plat::Point(0, 0);
  framesServed++;
  cb->frameGrabbed(*pb, *nativePb, info);
}

void RtpTestVideoSource::regionLost(const rfb::Region& r, bool tellServer, bool invalidate) {
  lost.push_back({r, tellServer, invalidate});
  addChanged(r.intersect(rfb::Region(pb->getRect())));
}

rfb::Rect RtpTestVideoSource::rect() {
  return pb->getRect();
}

rfb::PixelFormat RtpTestVideoSource::pixelFormat() {
  return formats.empty() ? pb->getPF() : formats.back();
}

void RtpTestVideoSource::stopVideo() {
  stops++;
  waiting_ = nullptr;
  serveTimer.stop();
}

}  // namespace rtp
