#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtp/SdpMedia.h"

namespace plat {
class LogSrc;
}
namespace rdr {
class OutStream;
}

namespace rtp {

// One "a=group:" line.
struct SdpGroup {
  std::string semantics;  // "BUNDLE", ...
  std::vector<std::string> mids;

  bool operator==(const SdpGroup&) const = default;

  bool contains(std::string_view mid) const;
  // Removes every equal MID.
  void remove(std::string_view mid);
};

// A session description. Failures of parse and of the checks are
// plat::Exception with fixed texts (plat::BadNum for numbers that do not
// read); they end the negotiation that met them.
struct SdpSession {
  // Texts longer than this are refused before parsing; the protocol carries
  // far less, and the bound keeps the parser's linear searches cheap.
  static constexpr size_t kMaxTextLength = 65536;

  int version = 0;
  std::string username;
  std::string origin;  // network type, address type and address
  std::string sessionName;
  uint64_t sessionId = 0;
  uint64_t sessionVersion = 0;
  std::vector<std::string> lines;       // "i=" ... "k=", kept whole, in order
  std::vector<std::string> attributes;  // "a=" values other than groups, without "a="
  std::vector<SdpGroup> groups;
  std::vector<SdpMedia> media;

  bool operator==(const SdpSession&) const = default;

  // The frame of a description this side sends: one empty BUNDLE group and
  // no media.
  static SdpSession init(const char* sessionName, uint64_t sessionId, uint64_t sessionVersion);
  static SdpSession parse(std::string_view text);

  // Lines separated by CR LF, none after the last. A section without
  // formats or with a direction outside 0 to 3 raises plat::AssertionFail.
  void write(rdr::OutStream& os) const;
  std::string toText() const;
  // At level 100 of log; as raw text with the parameter _SdpRawLog.
  void dump(plat::LogSrc& log) const;

  // The one group with semantics "BUNDLE".
  SdpGroup& bundleGroup();
  const SdpGroup& bundleGroup() const;
  // The section with that MID; null when there is none and !required.
  SdpMedia* findMedia(std::string_view mid, bool required);
  const SdpMedia* findMedia(std::string_view mid, bool required) const;

  // Of remote descriptions: every BUNDLE section is found once and, for RTP,
  // multiplexes RTCP and names its SSRCs when it sends.
  void checkBundle() const;
  // Of remote offers: a section of port 0 must be "bundle-only".
  void checkPorts() const;
  // Of remote answers: this answer fits the offer it answers.
  void checkAnswer(const SdpSession& offer) const;

  bool hasSsrc(uint32_t ssrc) const;
  std::vector<uint32_t> allSsrcs() const;
};

}  // namespace rtp
