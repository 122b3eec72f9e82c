#include "rtp/Track.h"

#include "plat/Exception.h"

namespace rtp {

Track::Track(int kind, const MediaFormat& format) : kind_(kind), format_(format) {
  if (kind != kindAudio && kind != kindVideo)
    throw plat::Exception(plat::kFmt, "unknown media kind %d", kind);
}

Track::~Track() = default;

const char* Track::kindName() const {
  return kind_ == kindAudio ? "audio" : "video";
}

void Track::setSender(std::unique_ptr<TrackSender> sender) {
  // The old sender goes before the new one takes over.
  sender_.reset();
  sender_ = std::move(sender);
}

}  // namespace rtp
