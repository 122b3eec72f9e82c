#pragma once

#include <vector>

#include "rtp/MediaFormat.h"

namespace rtp {

// A video codec as SDP negotiation sees it.
class VideoCodecInfo {
 public:
  virtual ~VideoCodecInfo() = default;
  virtual const char* name() const = 0;
  // Appends the codec's local media format(s) under payloadType.
  virtual void addLocalFormats(std::vector<MediaFormat>& formats, int payloadType) = 0;
  // True when remote is this codec; then out (when given) gets the local
  // format parameters.
  virtual bool matches(const MediaFormat& remote, MediaFormat* out) = 0;
};

}  // namespace rtp
