#pragma once

#include "plat/NonCopyable.h"

namespace rtp {

// What feeds a track with media; owned by its track.
class TrackSender : plat::NonCopyable {
 public:
  virtual ~TrackSender() = default;
};

}  // namespace rtp
