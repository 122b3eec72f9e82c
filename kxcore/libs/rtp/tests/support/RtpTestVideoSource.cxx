#include "RtpTestVideoSource.h"

#include "rfb/PixelBuffer.h"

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

bool RtpTestVideoSource::nextFrame(VideoFrame& f) {
  if (changed.isEmpty() && copied.isEmpty()) return false;
  f.pb = pb;
  f.nativePb = nativePb;
  f.changed = changed;
  f.copied = copied;
  f.copyDelta = copyDelta;
  f.interval = interval;
  changed.clear();
  copied.clear();
  copyDelta = plat::Point(0, 0);
  framesServed++;
  return true;
}

}  // namespace rtp
