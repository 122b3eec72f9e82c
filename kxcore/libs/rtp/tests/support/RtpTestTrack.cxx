#include "RtpTestTrack.h"

namespace rtp {

RtpTestTrack::~RtpTestTrack() = default;

}  // namespace rtp
