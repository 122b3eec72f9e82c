#include "rtp/SdpMedia.h"

#include <algorithm>

#include "plat/Exception.h"

namespace rtp {

namespace {

bool sameFeedback(const SdpRtcpFb& a, const SdpRtcpFb& b) {
  return a.type == b.type && a.param == b.param && a.rest == b.rest;
}

// x accepts e: the same feedback for e's payload type or for all of them.
bool acceptsFeedback(const SdpRtcpFb& x, const SdpRtcpFb& e) {
  return (x.payloadType == e.payloadType || x.payloadType == -1) && sameFeedback(x, e);
}

bool sameRtpmap(const MediaFormat& a, const MediaFormat& b) {
  return a.encodingName == b.encodingName && a.clockRate == b.clockRate &&
         a.encodingParams == b.encodingParams;
}

}  // namespace

const char* SdpMedia::directionName(int direction) {
  static const char* const names[] = {"inactive", "sendonly", "recvonly", "sendrecv"};
  if (direction < 0 || direction > 3) return nullptr;
  return names[direction];
}

bool SdpMedia::isRtp() const {
  return (type == "audio" || type == "video") && (proto == "RTP/AVP" || proto == "RTP/AVPF");
}

bool SdpMedia::hasAttribute(std::string_view name) const {
  return std::find(attributes.begin(), attributes.end(), name) != attributes.end();
}

bool SdpMedia::hasSsrc(uint32_t ssrc) const {
  return std::any_of(ssrcs.begin(), ssrcs.end(), [ssrc](const SdpSsrc& s) { return s.ssrc == ssrc; });
}

MediaFormat* SdpMedia::findFormat(int payloadType) {
  for (MediaFormat& f : formats)
    if (f.payloadType == payloadType) return &f;
  return nullptr;
}

const MediaFormat* SdpMedia::findFormat(int payloadType) const {
  return const_cast<SdpMedia*>(this)->findFormat(payloadType);
}

bool SdpMedia::formatsConflict(const std::vector<MediaFormat>& other) const {
  for (const MediaFormat& o : other) {
    const MediaFormat* f = findFormat(o.payloadType);
    if (f && !sameRtpmap(*f, o)) return true;
  }
  return false;
}

SdpMedia SdpMedia::rejectedCopy() const {
  SdpMedia r;
  r.type = type;
  r.proto = proto;
  r.formats = formats;
  r.mid = mid;
  r.port = 0;
  r.direction = kInactive;
  return r;
}

std::vector<SdpRtcpFb> commonRtcpFbs(const std::vector<SdpRtcpFb>& a,
                                     const std::vector<SdpRtcpFb>& b) {
  std::vector<SdpRtcpFb> result;
  auto add = [&result](const SdpRtcpFb& e) {
    if (std::find(result.begin(), result.end(), e) == result.end()) result.push_back(e);
  };
  for (const SdpRtcpFb& e : b)
    if (std::any_of(a.begin(), a.end(), [&e](const SdpRtcpFb& x) { return acceptsFeedback(x, e); }))
      add(e);
  for (const SdpRtcpFb& e : a)
    if (std::any_of(b.begin(), b.end(), [&e](const SdpRtcpFb& x) { return acceptsFeedback(x, e); }))
      add(e);
  return result;
}

std::map<std::string, std::string> parseFmtpParams(std::string_view text) {
  static constexpr std::string_view kSpace = " \t\r\n";
  std::map<std::string, std::string> params;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = std::min(text.find(';', pos), text.size());
    std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    size_t b = piece.find_first_not_of(kSpace);
    if (b == std::string_view::npos) continue;
    piece = piece.substr(b, piece.find_last_not_of(kSpace) - b + 1);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    params[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
  }
  return params;
}

void throwBadSdpAttr(const char* name) {
  throw plat::Exception(plat::kFmt, "Bad SDP %s attr", name);
}

}  // namespace rtp
