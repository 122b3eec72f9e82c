#include "rfb/VideoCodecInfoRfb.h"

namespace rfb {

void VideoCodecInfoRfb::addLocalFormats(std::vector<rtp::MediaFormat>& formats, int payloadType) {
  rtp::MediaFormat mf;
  mf.payloadType = payloadType;
  mf.clockRate = videoCodecClockRate;
  mf.encodingName = videoCodecName;
  mf.fmtp = localFmtp();
  formats.push_back(std::move(mf));
}

bool VideoCodecInfoRfb::matches(const rtp::MediaFormat& remote, rtp::MediaFormat* out) {
  if (remote.encodingName != videoCodecName || remote.clockRate != videoCodecClockRate ||
      remote.encodingParams)
    return false;
  if (out) out->fmtp = localFmtp();
  return true;
}

}  // namespace rfb
