#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtp/MediaFormat.h"

namespace rtp {

// One "a=rtcp-fb:" entry.
struct SdpRtcpFb {
  int payloadType = -1;               // -1 for "*"
  std::string type;                   // "nack", "ccm", ...
  std::optional<std::string> param;   // "fir", "pause", ...
  std::optional<std::string> rest;    // everything after the param, e.g. "nowait"

  bool operator==(const SdpRtcpFb&) const = default;
};

// One SSRC of a media section with its "a=ssrc:" attributes.
struct SdpSsrc {
  uint32_t ssrc = 0;
  std::string cname;
  std::vector<std::string> attributes;  // every other value, text after the SSRC and blank

  bool operator==(const SdpSsrc&) const = default;
};

// One media section ("m=" and what follows it up to the next "m=").
struct SdpMedia {
  static constexpr int kInactive = 0;
  static constexpr int kSendOnly = 1;
  static constexpr int kRecvOnly = 2;
  static constexpr int kSendRecv = 3;
  static constexpr int kSendBit = 1;
  static constexpr int kRecvBit = 2;

  std::string type;   // "audio", "video", ...
  std::string proto;  // "RTP/AVPF", ...
  std::optional<std::string> mid;
  int port = 0;
  int direction = kSendRecv;
  std::vector<std::string> lines;       // "i=", "c=", "b=", "k=", kept whole
  std::vector<std::string> attributes;  // other "a=" values, without "a="
  std::vector<MediaFormat> formats;     // in "m=" line order
  std::vector<SdpRtcpFb> rtcpFbs;
  std::vector<SdpSsrc> ssrcs;
  std::array<uint8_t, 16> trackId{};  // local track that made it; zero when parsed; never written

  bool operator==(const SdpMedia&) const = default;

  // "inactive", "sendonly", "recvonly", "sendrecv"; null outside 0 to 3.
  static const char* directionName(int direction);

  // Type "audio" or "video" over "RTP/AVP" or "RTP/AVPF".
  bool isRtp() const;
  bool hasAttribute(std::string_view name) const;
  bool hasSsrc(uint32_t ssrc) const;
  MediaFormat* findFormat(int payloadType);
  const MediaFormat* findFormat(int payloadType) const;
  // A payload type present in both lists with another encoding name, clock
  // rate or encoding parameters (fmtp is not compared).
  bool formatsConflict(const std::vector<MediaFormat>& other) const;
  // The answer to an offered section that is refused: port 0, inactive,
  // same type, proto, formats and mid, nothing else.
  SdpMedia rejectedCopy() const;
};

// The rtcp-fb entries both lists accept ("*" in one matches any payload
// type of the other), without repeats.
std::vector<SdpRtcpFb> commonRtcpFbs(const std::vector<SdpRtcpFb>& a,
                                     const std::vector<SdpRtcpFb>& b);

// "name=value" pieces separated by ";", trimmed of blanks, tabs, CR and LF;
// a piece without "=" is skipped; a later name replaces an earlier one.
std::map<std::string, std::string> parseFmtpParams(std::string_view text);

// Raises "Bad SDP <name> attr", for example name "rtpmap:".
[[noreturn]] void throwBadSdpAttr(const char* name);

}  // namespace rtp
