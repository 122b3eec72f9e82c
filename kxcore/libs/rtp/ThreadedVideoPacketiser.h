#pragma once

#include <memory>

#include "rtp/VideoPacketiser.h"

namespace rtp {

// Packetises on a thread of its own, "VideoPacketiserThread", started with
// the first frame; packets come back in batches while the frame is still
// being encoded.
class ThreadedVideoPacketiser : public VideoPacketiser {
 public:
  // cb: not owned; outlives this.
  explicit ThreadedVideoPacketiser(Callback* cb);
  // Stops and joins the thread.
  ~ThreadedVideoPacketiser() override;

  VideoEncoder* setupEncoder(const MediaFormat& format, VideoEncoderFactory& factory) override;
  void alignRegion(rfb::Region& r, const rfb::Rect& rect) override;
  void packetise(const VideoFrameJob& job, uint32_t ssrc) override;
  void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) override;

 private:
  Callback* cb;  // not owned
};

}  // namespace rtp
