#pragma once

#include <memory>
#include <string>

#include "rtp/MediaFormat.h"
#include "rtp/VideoEncoder.h"

namespace rtp {

class VideoCodecInfo;
class VideoEncoderCallback;

// Makes the encoders of one video codec for negotiated formats.
class VideoEncoderFactory {
 public:
  virtual VideoCodecInfo& codecInfo() = 0;
  virtual ~VideoEncoderFactory() = default;
  // cb: not owned, outlives the encoder. mf: a format the codec matched.
  virtual std::unique_ptr<VideoEncoder> createEncoder(VideoEncoderCallback* cb,
                                                      const MediaFormat& mf) = 0;
  // The format parameters this side announces.
  virtual std::string localFmtp() = 0;
};

}  // namespace rtp
