#pragma once

#include <optional>
#include <string>

namespace rtp {

// One media format of an SDP description (an rtpmap line and its fmtp).
struct MediaFormat {
  int payloadType = 0;
  int clockRate = 0;
  std::string name;
  std::optional<std::string> encodingParams;
  std::optional<std::string> fmtp;  // the format parameters
};

}  // namespace rtp
