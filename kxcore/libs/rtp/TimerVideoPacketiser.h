#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/DeleteGuard.h"
#include "plat/Timer.h"
#include "rtp/VideoPacketiserBase.h"

namespace rtp {

// Packetises on the caller's thread, one encoder step per zero-delay timer
// expiry, so that the event loop runs between steps. Each step's packets go
// to the callback from the timer, never from inside packetise.
class TimerVideoPacketiser : public VideoPacketiserBase, private plat::Timer::Callback {
 public:
  // cb: not owned; outlives this.
  explicit TimerVideoPacketiser(VideoPacketiser::Callback* cb);
  ~TimerVideoPacketiser() override;

  void packetise(const VideoFrameJob& job, uint32_t ssrc) override;

  void addPacket(const rfb::Region& region, uint32_t extSeq, uint32_t timestamp, uint16_t frame,
                 bool copyRect, bool marker, int length, const uint8_t* data,
                 uint32_t ssrc) override;
  void setError(const std::string& text) override;

 private:
  bool handleTimeout(plat::Timer* timer) override;

  VideoPacketiser::Callback* cb;  // not owned
  plat::Timer timer;
  std::vector<VideoPacket> batch;  // swapped with pending for the callback
  uint32_t pendingSsrc = 0;
  bool done = false;  // the frame's last packet has been built
  std::optional<std::string> error;
  plat::DeleteGuard deleteGuard;
};

}  // namespace rtp
