#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/VideoCodecInfoRfb.h"
#include "rtp/VideoEncoderFactory.h"

namespace rfb {

// Makes the "RFB" video encoders of a generation-6 connection.
class VideoEncoderFactoryRfb : public rtp::VideoEncoderFactory, public VideoCodecInfoRfb {
 public:
  // What the factory needs of the connection (the generation-6 protocol).
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual std::vector<int> supportedEncodings() = 0;
    virtual PixelFormat videoPixelFormat() = 0;
    virtual Rect videoRect() = 0;
    // Negative: none.
    virtual int videoPreferredEncoding() = 0;
  };

  // callback: not owned, outlives this.
  explicit VideoEncoderFactoryRfb(Callback* callback) : callback(callback) {}

  rtp::VideoCodecInfo& codecInfo() override { return *this; }
  // mf must be an "RFB" format at 100000 Hz (stops the process otherwise).
  std::unique_ptr<rtp::VideoEncoder> createEncoder(rtp::VideoEncoderCallback* cb,
                                                   const rtp::MediaFormat& mf) override;
  // "sprop-enc=<encodings>;sprop-pf=<pixel format>;sprop-init-size=<w>,<h>".
  std::string localFmtp() override;

 private:
  Callback* callback;  // not owned
};

}  // namespace rfb
