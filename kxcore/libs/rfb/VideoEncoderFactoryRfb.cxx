#include "rfb/VideoEncoderFactoryRfb.h"

#include "plat/Exception.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfb/videoFmtp.h"

namespace rfb {

std::unique_ptr<rtp::VideoEncoder> VideoEncoderFactoryRfb::createEncoder(
    rtp::VideoEncoderCallback* cb, const rtp::MediaFormat& mf) {
  PLAT_ASSERT(mf.encodingName == videoCodecName && mf.clockRate == videoCodecClockRate);
  return std::make_unique<VideoEncoderRfb>(cb, mf, callback->videoPreferredEncoding());
}

std::string VideoEncoderFactoryRfb::localFmtp() {
  Rect r = callback->videoRect();
  return rfb::localFmtp(callback->supportedEncodings(), callback->videoPixelFormat(), r.width(),
                        r.height());
}

}  // namespace rfb
