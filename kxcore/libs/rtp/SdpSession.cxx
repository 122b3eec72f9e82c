#include "rtp/SdpSession.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "rdr/MemOutStream.h"

namespace rtp {

namespace {

plat::BoolParameter sdpRawLog("_SdpRawLog", "", false);

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Plain decimal digits only: no sign, no blanks, no base prefix, so that
// "-1" or "+9" never read as numbers and nothing wraps.
uint64_t decimal(std::string_view s, uint64_t maximum, const char* message) {
  if (s.empty()) throw plat::BadNum(message);
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') throw plat::BadNum(message);
    unsigned d = unsigned(c - '0');
    if (v > (maximum - d) / 10) throw plat::BadNum(message);
    v = v * 10 + d;
  }
  return v;
}

// Cut at every blank; two blanks in a row give an empty piece.
std::vector<std::string_view> cutAtBlanks(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  for (;;) {
    size_t sp = s.find(' ', pos);
    if (sp == std::string_view::npos) {
      pieces.push_back(s.substr(pos));
      return pieces;
    }
    pieces.push_back(s.substr(pos, sp - pos));
    pos = sp + 1;
  }
}

// The text before the first blank; *after is what follows that blank
// (empty when there is none).
std::string_view firstWord(std::string_view s, std::string_view* after) {
  size_t sp = s.find(' ');
  if (sp == std::string_view::npos) {
    if (after) *after = std::string_view();
    return s;
  }
  if (after) *after = s.substr(sp + 1);
  return s.substr(0, sp);
}

class LineReader {
 public:
  explicit LineReader(std::string_view text) {
    size_t pos = 0;
    for (;;) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string_view::npos) {
        lines_.push_back(text.substr(pos));
        break;
      }
      lines_.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
  }

  bool next(std::string_view prefix) const {
    return i_ < lines_.size() && startsWith(lines_[i_], prefix);
  }
  // The value of the next line, which must begin with prefix.
  std::string_view take(const char* prefix) {
    if (!next(prefix)) throw plat::Exception(plat::kFmt, "Missing SDP line %s", prefix);
    return lines_[i_++].substr(std::string_view(prefix).size());
  }
  // Every following line with prefix, kept whole.
  void keepAll(std::string_view prefix, std::vector<std::string>& out) {
    while (next(prefix)) out.emplace_back(lines_[i_++]);
  }
  // Nothing left but, at most, the empty piece behind a final CR LF.
  bool atEnd() const { return i_ == lines_.size() || (i_ + 1 == lines_.size() && lines_[i_].empty()); }

 private:
  std::vector<std::string_view> lines_;
  size_t i_ = 0;
};

int readPayloadType(std::string_view s, const char* attr, const SdpMedia& m) {
  char message[32];
  snprintf(message, sizeof message, "Bad SDP %s attr", attr);
  int pt = int(decimal(s, INT_MAX, message));
  if (!m.findFormat(pt)) throwBadSdpAttr(attr);
  return pt;
}

void readSsrc(std::string_view v, SdpMedia& m, std::vector<bool>& hasCname) {
  std::string_view attr;
  std::string_view num = firstWord(v, &attr);
  uint32_t ssrc = uint32_t(decimal(num, UINT32_MAX, "Bad SDP ssrc: attr"));
  if (attr.empty()) throw plat::Exception("Truncated SDP attr");
  size_t i = 0;
  while (i < m.ssrcs.size() && m.ssrcs[i].ssrc != ssrc) i++;
  if (i == m.ssrcs.size()) {
    m.ssrcs.push_back(SdpSsrc{ssrc, {}, {}});
    hasCname.push_back(false);
  }
  if (startsWith(attr, "cname:")) {
    if (hasCname[i]) throw plat::Exception("Repeated SDP ssrc: cname: attr");
    m.ssrcs[i].cname = std::string(attr.substr(6));
    hasCname[i] = true;
  } else {
    m.ssrcs[i].attributes.emplace_back(attr);
  }
}

void readRtcpFb(std::string_view v, SdpMedia& m) {
  std::string_view s;
  std::string_view pt = firstWord(v, &s);
  if (pt.size() == v.size()) throwBadSdpAttr("rtcp-fb:");
  SdpRtcpFb fb;
  fb.payloadType = startsWith(pt, "*") ? -1 : readPayloadType(pt, "rtcp-fb:", m);
  size_t sp = s.find(' ');
  fb.type = std::string(s.substr(0, sp));
  if (fb.type.empty()) throwBadSdpAttr("rtcp-fb:");
  if (sp != std::string_view::npos) {
    s = s.substr(sp + 1);
    sp = s.find(' ');
    fb.param = std::string(s.substr(0, sp));
    if (sp != std::string_view::npos) fb.rest = std::string(s.substr(sp + 1));
  }
  m.rtcpFbs.push_back(std::move(fb));
}

void readRtpmap(std::string_view v, SdpMedia& m) {
  std::string_view s;
  std::string_view pt = firstWord(v, &s);
  if (pt.size() == v.size()) throwBadSdpAttr("rtpmap:");
  MediaFormat* f = m.findFormat(readPayloadType(pt, "rtpmap:", m));
  if (f->encodingName) throw plat::Exception("Duplicate SDP rtpmap: attr");
  size_t s1 = s.find('/');
  if (s1 == std::string_view::npos) throwBadSdpAttr("rtpmap:");
  size_t s2 = s.find('/', s1 + 1);
  std::string_view clock =
      s.substr(s1 + 1, s2 == std::string_view::npos ? std::string_view::npos : s2 - s1 - 1);
  f->clockRate = int(decimal(clock, INT_MAX, "Bad SDP rtpmap: attr"));
  f->encodingName = std::string(s.substr(0, s1));
  if (s2 != std::string_view::npos) f->encodingParams = std::string(s.substr(s2 + 1));
}

void readFmtp(std::string_view v, SdpMedia& m) {
  std::string_view s;
  std::string_view pt = firstWord(v, &s);
  MediaFormat* f = m.findFormat(readPayloadType(pt, "fmtp:", m));
  if (f->fmtp) throw plat::Exception("Duplicate SDP fmtp: attr");
  if (pt.size() < v.size()) f->fmtp = std::string(s);
}

SdpMedia readMedia(LineReader& r) {
  SdpMedia m;
  std::vector<std::string_view> w = cutAtBlanks(r.take("m="));
  m.type = std::string(w[0]);
  m.port = int(decimal(w.size() > 1 ? w[1] : std::string_view(), 65535, "Bad SDP line m= port"));
  if (w.size() < 4) throw plat::Exception("Bad SDP line m=");
  m.proto = std::string(w[2]);
  uint64_t maxPt = m.proto.find("RTP/") != std::string::npos ? 127 : INT_MAX;
  for (size_t i = 3; i < w.size(); i++) {
    MediaFormat f;
    f.payloadType = int(decimal(w[i], maxPt, "Bad SDP payload type"));
    m.formats.push_back(std::move(f));
  }
  for (const char* p : {"i=", "c=", "b=", "k="}) r.keepAll(p, m.lines);

  std::vector<bool> hasCname;  // per SSRC entry
  while (r.next("a=")) {
    std::string_view v = r.take("a=");
    if (v == "inactive") {
      m.direction = SdpMedia::kInactive;
    } else if (v == "sendonly") {
      m.direction = SdpMedia::kSendOnly;
    } else if (v == "recvonly") {
      m.direction = SdpMedia::kRecvOnly;
    } else if (v == "sendrecv") {
      m.direction = SdpMedia::kSendRecv;
    } else if (startsWith(v, "mid:")) {
      m.mid = std::string(v.substr(4));
    } else if (startsWith(v, "ssrc:")) {
      readSsrc(v.substr(5), m, hasCname);
    } else if (startsWith(v, "rtcp-fb:")) {
      readRtcpFb(v.substr(8), m);
    } else if (startsWith(v, "rtpmap:")) {
      readRtpmap(v.substr(7), m);
    } else if (startsWith(v, "fmtp:")) {
      readFmtp(v.substr(5), m);
    } else {
      m.attributes.emplace_back(v);
    }
  }
  if (std::find(hasCname.begin(), hasCname.end(), false) != hasCname.end())
    throw plat::Exception("Missing SDP ssrc: cname: attr");
  return m;
}

[[noreturn]] void mismatched() { throw plat::Exception("Mismatched SDP answer"); }

// The direction as the other side sees it: send and receive swapped.
int swapped(int direction) {
  return ((direction & SdpMedia::kSendBit) ? SdpMedia::kRecvBit : 0) |
         ((direction & SdpMedia::kRecvBit) ? SdpMedia::kSendBit : 0);
}

void checkAnswerMedia(const SdpMedia& a, const SdpMedia& o) {
  if (a.type != o.type || (a.port != 0 && a.port != o.port) || a.proto != o.proto) mismatched();
  if (o.mid && a.mid != o.mid) mismatched();
  if (a.direction & ~swapped(o.direction)) mismatched();
  for (const MediaFormat& f : a.formats) {
    const MediaFormat* of = o.findFormat(f.payloadType);
    if (!of || of->encodingName != f.encodingName || of->clockRate != f.clockRate ||
        of->encodingParams != f.encodingParams)
      mismatched();
  }
  for (const SdpRtcpFb& fb : a.rtcpFbs) {
    bool offered = std::any_of(o.rtcpFbs.begin(), o.rtcpFbs.end(), [&fb](const SdpRtcpFb& x) {
      return (x.payloadType == fb.payloadType || x.payloadType == -1) && x.type == fb.type &&
             x.param == fb.param && x.rest == fb.rest;
    });
    if (!offered) mismatched();
  }
}

void addLine(std::string& out, std::string_view line) {
  if (!out.empty()) out += "\r\n";
  out += line;
}

}  // namespace

bool SdpGroup::contains(std::string_view mid) const {
  return std::find(mids.begin(), mids.end(), mid) != mids.end();
}

void SdpGroup::remove(std::string_view mid) {
  mids.erase(std::remove(mids.begin(), mids.end(), mid), mids.end());
}

SdpSession SdpSession::init(const char* sessionName, uint64_t sessionId, uint64_t sessionVersion) {
  SdpSession s;
  s.version = 0;
  s.username = "-";
  s.origin = "IN IP4 0.0.0.0";
  s.sessionName = sessionName;
  s.sessionId = sessionId;
  s.sessionVersion = sessionVersion;
  s.lines = {"c=IN IP4 0.0.0.0", "t=0 0"};
  s.groups.push_back(SdpGroup{"BUNDLE", {}});
  return s;
}

SdpSession SdpSession::parse(std::string_view text) {
  if (text.size() > kMaxTextLength) throw plat::Exception("SDP text too long");
  LineReader r(text);
  SdpSession s;

  if (decimal(r.take("v="), UINT64_MAX, "Bad SDP version") != 0)
    throw plat::Exception("Bad SDP version");
  s.version = 0;

  std::string_view o = r.take("o="), rest;
  std::string_view user = firstWord(o, &rest);
  std::string_view id = firstWord(rest, &rest);
  std::string_view ver = firstWord(rest, &rest);
  if (rest.empty()) throw plat::Exception("Bad SDP line o=");
  s.username = std::string(user);
  s.sessionId = decimal(id, UINT64_MAX, "Bad SDP line o=");
  s.sessionVersion = decimal(ver, UINT64_MAX, "Bad SDP line o=");
  s.origin = std::string(rest);

  std::string_view name = r.take("s=");
  if (name.empty()) throw plat::Exception("Bad SDP line s=");
  s.sessionName = std::string(name);

  for (const char* p : {"i=", "u=", "e=", "p=", "c=", "b="}) r.keepAll(p, s.lines);
  if (!r.next("t=")) r.take("t=");
  while (r.next("t=")) {
    r.keepAll("t=", s.lines);
    r.keepAll("r=", s.lines);
  }
  r.keepAll("z=", s.lines);
  r.keepAll("k=", s.lines);

  while (r.next("a=")) {
    std::string_view v = r.take("a=");
    if (startsWith(v, "group:")) {
      std::vector<std::string_view> w = cutAtBlanks(v.substr(6));
      SdpGroup g;
      g.semantics = std::string(w[0]);
      for (size_t i = 1; i < w.size(); i++) g.mids.emplace_back(w[i]);
      s.groups.push_back(std::move(g));
    } else {
      s.attributes.emplace_back(v);
    }
  }

  while (r.next("m=")) s.media.push_back(readMedia(r));
  if (!r.atEnd()) throw plat::Exception("Trailing SDP data");
  return s;
}

void SdpSession::write(rdr::OutStream& os) const {
  std::string out;
  addLine(out, "v=" + std::to_string(version));
  addLine(out, "o=" + username + " " + std::to_string(sessionId) + " " +
                   std::to_string(sessionVersion) + " " + origin);
  addLine(out, "s=" + sessionName);
  for (const std::string& l : lines) addLine(out, l);
  for (const SdpGroup& g : groups) {
    std::string l = "a=group:" + g.semantics;
    for (const std::string& mid : g.mids) l += " " + mid;
    addLine(out, l);
  }
  for (const std::string& a : attributes) addLine(out, "a=" + a);

  for (const SdpMedia& m : media) {
    const std::vector<MediaFormat>& formats = m.formats;
    PLAT_ASSERT_RAISE(!formats.empty());
    int d = m.direction;
    PLAT_ASSERT_RAISE(d >= 0 && d <= 3);
    std::string l = "m=" + m.type + " " + std::to_string(m.port) + " " + m.proto;
    for (const MediaFormat& f : formats) l += " " + std::to_string(f.payloadType);
    addLine(out, l);
    for (const std::string& x : m.lines) addLine(out, x);
    if (m.mid) addLine(out, "a=mid:" + *m.mid);
    for (const MediaFormat& f : formats) {
      std::string pt = std::to_string(f.payloadType);
      if (f.encodingName) {
        l = "a=rtpmap:" + pt + " " + *f.encodingName + "/" + std::to_string(f.clockRate);
        if (f.encodingParams) l += "/" + *f.encodingParams;
        addLine(out, l);
      }
      // Also for a static payload type without rtpmap: its parameters are
      // part of what was negotiated.
      if (f.fmtp) addLine(out, "a=fmtp:" + pt + " " + *f.fmtp);
    }
    for (const SdpRtcpFb& fb : m.rtcpFbs) {
      l = "a=rtcp-fb:" + (fb.payloadType == -1 ? std::string("*") : std::to_string(fb.payloadType));
      l += " " + fb.type;
      if (fb.param) l += " " + *fb.param;
      if (fb.rest) l += " " + *fb.rest;
      addLine(out, l);
    }
    for (const SdpSsrc& ss : m.ssrcs) {
      std::string prefix = "a=ssrc:" + std::to_string(ss.ssrc) + " ";
      addLine(out, prefix + "cname:" + ss.cname);
      for (const std::string& a : ss.attributes) addLine(out, prefix + a);
    }
    if (m.proto.find("RTP/") != std::string::npos || d != SdpMedia::kSendRecv)
      addLine(out, std::string("a=") + SdpMedia::directionName(d));
    for (const std::string& a : m.attributes) addLine(out, "a=" + a);
  }
  os.writeBytes(out.data(), int(out.size()));
}

std::string SdpSession::toText() const {
  rdr::MemOutStream ms;
  write(ms);
  return std::string(ms.data(), size_t(ms.length()));
}

void SdpSession::dump(plat::LogSrc& log) const {
  if (!log.admits(100)) return;
  if (sdpRawLog.getTypedValue()) {
    std::string text = toText();
    size_t pos = 0;
    for (;;) {
      size_t end = text.find("\r\n", pos);
      log.debug("  %s", text.substr(pos, end - pos).c_str());
      if (end == std::string::npos) break;
      pos = end + 2;
    }
    return;
  }
  for (const SdpMedia& m : media) {
    std::string l = "  " + m.proto + " " + m.type + " stream (";
    if (m.mid) l += "mid=" + *m.mid;
    l += " SSRC=";
    for (size_t i = 0; i < m.ssrcs.size(); i++) {
      if (i) l += ",";
      l += std::to_string(m.ssrcs[i].ssrc);
    }
    const char* dir = SdpMedia::directionName(m.direction);
    l += std::string(" direction=") + (dir ? dir : "?") + ")";
    log.debug("%s", l.c_str());
    for (const MediaFormat& f : m.formats) {
      if (!f.encodingName) {
        log.debug("    <%d>", f.payloadType);
        continue;
      }
      l = "    format " + std::to_string(f.payloadType) + ": " + *f.encodingName + "/" +
          std::to_string(f.clockRate);
      if (f.encodingParams) l += "/" + *f.encodingParams;
      if (f.fmtp) l += " fmtp:" + *f.fmtp;
      log.debug("%s", l.c_str());
    }
  }
}

const SdpGroup& SdpSession::bundleGroup() const {
  const SdpGroup* found = nullptr;
  for (const SdpGroup& g : groups) {
    if (g.semantics != "BUNDLE") continue;
    if (found) throw plat::Exception("Unsupported SDP: duplicate BUNDLE group");
    found = &g;
  }
  if (!found) throw plat::Exception("Unsupported SDP: no BUNDLE group");
  return *found;
}

SdpGroup& SdpSession::bundleGroup() {
  return const_cast<SdpGroup&>(static_cast<const SdpSession*>(this)->bundleGroup());
}

const SdpMedia* SdpSession::findMedia(std::string_view mid, bool required) const {
  const SdpMedia* found = nullptr;
  for (const SdpMedia& m : media) {
    if (m.mid != mid) continue;
    if (found) throw plat::Exception("Bad SDP: duplicate media for MID");
    found = &m;
  }
  if (!found && required) throw plat::Exception("Bad SDP: missing media for mid");
  return found;
}

SdpMedia* SdpSession::findMedia(std::string_view mid, bool required) {
  return const_cast<SdpMedia*>(static_cast<const SdpSession*>(this)->findMedia(mid, required));
}

void SdpSession::checkBundle() const {
  for (const std::string& mid : bundleGroup().mids) {
    const SdpMedia* m = findMedia(mid, true);
    if (!m->isRtp()) continue;
    if (!m->hasAttribute("rtcp-mux")) throw plat::Exception("Unsupported SDP: no RTCP-mux");
    if ((m->direction & SdpMedia::kSendBit) && m->ssrcs.empty())
      throw plat::Exception("No RTP SSRC mapping");
  }
}

void SdpSession::checkPorts() const {
  for (const SdpMedia& m : media)
    if (m.port == 0 && !m.hasAttribute("bundle-only")) throw plat::Exception("Bad SDP port");
}

void SdpSession::checkAnswer(const SdpSession& offer) const {
  if (sessionId != offer.sessionId || sessionVersion != offer.sessionVersion) mismatched();
  const SdpGroup& offered = offer.bundleGroup();
  for (const std::string& mid : bundleGroup().mids)
    if (!offered.contains(mid)) mismatched();
  if (media.size() != offer.media.size()) mismatched();
  for (size_t i = 0; i < media.size(); i++) checkAnswerMedia(media[i], offer.media[i]);
  for (const SdpMedia& m : media)
    for (const std::string& a : m.attributes)
      if (startsWith(a, "extmap:")) throw plat::Exception("Mismatched SDP answer (contains extmap)");
}

bool SdpSession::hasSsrc(uint32_t ssrc) const {
  return std::any_of(media.begin(), media.end(), [ssrc](const SdpMedia& m) { return m.hasSsrc(ssrc); });
}

std::vector<uint32_t> SdpSession::allSsrcs() const {
  std::vector<uint32_t> all;
  for (const SdpMedia& m : media)
    for (const SdpSsrc& s : m.ssrcs) all.push_back(s.ssrc);
  return all;
}

}  // namespace rtp
