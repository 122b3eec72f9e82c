#pragma once

#include "rtp/VideoEncoder.h"

namespace rtp {

// Hands out the frames of a video track (the desktop behind a connection).
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // Fills pb, nativePb, copied, copyDelta, changed and interval of f (and
  // mapFirst/mapEnd when it knows of colour-map changes); false when there
  // is nothing new. The buffers stay valid until the next call.
  virtual bool nextFrame(VideoFrame& f) = 0;
};

}  // namespace rtp
