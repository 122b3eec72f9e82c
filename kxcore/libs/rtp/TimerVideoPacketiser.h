#pragma once

#include "rtp/VideoPacketiser.h"

namespace rtp {

// Packetises on the caller's thread, one encoder step per zero-delay timer
// expiry, so that the event loop runs between steps.
class TimerVideoPacketiser : public VideoPacketiser {
 public:
  // cb: not owned; outlives this.
  explicit TimerVideoPacketiser(Callback* cb);
  ~TimerVideoPacketiser() override;

  VideoEncoder* setupEncoder(const MediaFormat& format, VideoEncoderFactory& factory) override;
  void alignRegion(rfb::Region& r, const rfb::Rect& rect) override;
  void packetise(const VideoFrameJob& job, uint32_t ssrc) override;
  void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) override;

 private:
  Callback* cb;  // not owned
};

}  // namespace rtp
