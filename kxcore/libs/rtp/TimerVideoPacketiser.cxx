#include "rtp/TimerVideoPacketiser.h"

#include "plat/Exception.h"

namespace rtp {

TimerVideoPacketiser::TimerVideoPacketiser(VideoPacketiser::Callback* cb)
    : cb(cb), timer(this) {}

TimerVideoPacketiser::~TimerVideoPacketiser() {
  deleteGuard.markDeleted();
}

void TimerVideoPacketiser::packetise(const VideoFrameJob& job, uint32_t ssrc) {
  PLAT_ASSERT(!timer.isRunning());
  pending.clear();
  error.reset();
  pendingSsrc = ssrc;
  done = false;
  timer.start(0);
  startFrame(job, ssrc);
}

void TimerVideoPacketiser::addPacket(const rfb::Region& region, uint32_t extSeq,
                                     uint32_t timestamp, uint16_t frame, bool copyRect,
                                     bool marker, int length, const uint8_t* data,
                                     uint32_t ssrc) {
  VideoPacketiserBase::addPacket(region, extSeq, timestamp, frame, copyRect, marker, length, data,
                                 ssrc);
  pendingSsrc = ssrc;
  done = marker;
}

void TimerVideoPacketiser::setError(const std::string& text) {
  error = text;
}

bool TimerVideoPacketiser::handleTimeout(plat::Timer*) {
  // An encoder may finish without a marked packet (nothing to send).
  if (!error && encodeStep()) done = true;
  plat::DeleteGuard::Watch watch(deleteGuard);
  if (error) {
    std::string text = std::move(*error);
    error.reset();
    // The packets built before the failure have their sequence numbers:
    // they go, so that numbering stays consecutive.
    if (!pending.empty()) {
      batch.clear();
      batch.swap(pending);
      cb->packetsReady(batch, pendingSsrc, false);
      if (watch.deleted()) return false;
      batch.clear();
    }
    cb->packetiseError(text);
    return false;
  }
  if (!done) timer.start(0);
  if (pending.empty() && !done) return false;
  batch.clear();
  batch.swap(pending);
  cb->packetsReady(batch, pendingSsrc, done);
  if (!watch.deleted()) batch.clear();
  return false;
}

}  // namespace rtp
