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

void Track::setSender(TrackSender* sender) {
  if (sender == sender_.get()) return;
  // The old sender goes before the new one takes over.
  sender_.reset();
  sender_.reset(sender);
}

}  // namespace rtp
