#pragma once

#include <optional>
#include <string>

namespace rtp {

// One payload format of a media section: its payload type from the "m="
// line, with the rtpmap and fmtp data that name it.
struct MediaFormat {
  int payloadType = 0;
  int clockRate = -1;                         // -1 until an rtpmap gives it
  std::optional<std::string> encodingName;    // null without rtpmap
  std::optional<std::string> encodingParams;  // for audio the channel count, e.g. "2"
  std::optional<std::string> fmtp;            // the parameters of "a=fmtp:"

  bool operator==(const MediaFormat&) const = default;
};

}  // namespace rtp
