#pragma once

#include <cstdint>

#include "plat/NonCopyable.h"

namespace rfb {
class Region;
}

namespace rtp {

// Receives the payloads of a video encoder (the RTP video sender).
class VideoEncoderCallback : plat::NonCopyable {
 public:
  virtual ~VideoEncoderCallback() = default;
  // data: length bytes, valid during the call; covered: the frame area the
  // payload's records cover; hasCopy: it holds a CopyRect.
  virtual void payloadReady(bool endOfFrame, void* context, int length, const uint8_t* data,
                            const rfb::Region& covered, bool hasCopy) = 0;
};

}  // namespace rtp
