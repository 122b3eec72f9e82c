#pragma once

#include <string>
#include <vector>

#include "rtp/MediaFormat.h"
#include "rtp/VideoCodecInfo.h"

namespace rfb {

// The "RFB" RTP video codec: clock rate 100000 Hz, no encoding parameters.
inline constexpr char videoCodecName[] = "RFB";
inline constexpr int videoCodecClockRate = 100000;

class VideoCodecInfoRfb : public rtp::VideoCodecInfo {
 public:
  const char* name() const override { return videoCodecName; }
  void addLocalFormats(std::vector<rtp::MediaFormat>& formats, int payloadType) override;
  bool matches(const rtp::MediaFormat& remote, rtp::MediaFormat* out) override;

  // The format parameters this side announces.
  virtual std::string localFmtp() = 0;
};

}  // namespace rfb
