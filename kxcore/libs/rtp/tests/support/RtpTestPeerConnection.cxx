#include "RtpTestPeerConnection.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "plat/Exception.h"
#include "rtp/RtpPeerConnectionCallback.h"
#include "rtp/VideoCodecInfo.h"
#include "rtp/VideoEncoderFactory.h"
#include "rtp/VideoSender.h"

namespace rtp {

namespace {

std::vector<std::string> sdpLines(const char* sdp) {
  std::vector<std::string> out;
  std::string text = sdp ? sdp : "";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    pos = end + 1;
  }
  if (out.empty() || out.front() != "v=0")
    throw plat::Exception("SDP text does not begin with v=0");
  return out;
}

long number(const std::string& s, long lo, long hi, const char* what) {
  char* end;
  errno = 0;
  long v = strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || errno || v < lo || v > hi)
    throw plat::Exception(plat::kFmt, "bad SDP %s \"%s\"", what, s.c_str());
  return v;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

bool sameFormat(const MediaFormat& a, const MediaFormat& b) {
  return a.payloadType == b.payloadType && a.clockRate == b.clockRate && a.encodingName == b.encodingName &&
         a.encodingParams == b.encodingParams && a.fmtp == b.fmtp;
}

}  // namespace

RtpTestPeerConnection::RtpTestPeerConnection(RtpPeerConnectionCallback* cb_,
                                             const plat::SharedPtr<io::Dgram>& media,
                                             const char* peerAddress,
                                             RtpTestPeerConnectionFactory* factory_)
    : cb(cb_), factory(factory_), media_(media), peerAddress_(peerAddress ? peerAddress : "") {
  if (factory) factory->live.push_back(this);
}

RtpTestPeerConnection::~RtpTestPeerConnection() {
  if (factory) {
    auto& live = factory->live;
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
}

bool RtpTestPeerConnection::handleRemoteOffer(const char* sdp, bool) {
  std::vector<Line> offered;
  std::vector<bool> portZero;
  for (const std::string& line : sdpLines(sdp)) {
    if (line.compare(0, 2, "m=") == 0) {
      std::vector<std::string> w = words(line.substr(2));
      if (w.size() < 4) throw plat::Exception(plat::kFmt, "bad SDP m= line \"%s\"", line.c_str());
      Line l;
      l.media = w[0];
      portZero.push_back(number(w[1], 0, 65535, "port") == 0);
      // Other media (application lines) need not list payload types.
      bool rtpMedia = l.media == "video" || l.media == "audio";
      for (size_t i = 3; rtpMedia && i < w.size(); i++) {
        MediaFormat mf;
        mf.payloadType = int(number(w[i], 0, 127, "payload type"));
        l.formats.push_back(mf);
      }
      offered.push_back(l);
    } else if (line.compare(0, 9, "a=rtpmap:") == 0 || line.compare(0, 7, "a=fmtp:") == 0) {
      bool rtpmap = line[2] == 'r';
      std::string rest = line.substr(rtpmap ? 9 : 7);
      size_t sp = rest.find(' ');
      if (!offered.empty() && offered.back().media != "video" && offered.back().media != "audio")
        continue;
      if (offered.empty() || sp == std::string::npos)
        throw plat::Exception(plat::kFmt, "bad SDP attribute \"%s\"", line.c_str());
      int pt = int(number(rest.substr(0, sp), 0, 127, "payload type"));
      auto& formats = offered.back().formats;
      auto mf = std::find_if(formats.begin(), formats.end(),
                             [pt](const MediaFormat& f) { return f.payloadType == pt; });
      if (mf == formats.end())
        throw plat::Exception(plat::kFmt, "SDP attribute for payload type %d not in its m= line",
                              pt);
      std::string value = rest.substr(sp + 1);
      if (!rtpmap) {
        mf->fmtp = value;
        continue;
      }
      size_t s1 = value.find('/');
      if (s1 == std::string::npos || s1 == 0)
        throw plat::Exception(plat::kFmt, "bad SDP rtpmap \"%s\"", line.c_str());
      mf->encodingName = value.substr(0, s1);
      size_t s2 = value.find('/', s1 + 1);
      mf->clockRate = int(number(value.substr(s1 + 1, s2 == std::string::npos ? s2 : s2 - s1 - 1),
                                 1, INT32_MAX, "clock rate"));
      if (s2 != std::string::npos) mf->encodingParams = value.substr(s2 + 1);
    }
  }

  // Keep only the accepted format of each line.
  for (size_t i = 0; i < offered.size(); i++) {
    Line& l = offered[i];
    auto accept = [&](const MediaFormat& f) {
      if (l.media == "video")
        return strcasecmp(f.encodingName.value_or("").c_str(), "RFB") == 0 && f.clockRate == 100000 && !f.encodingParams;
      return l.media == "audio" && f.clockRate > 0;
    };
    auto it =
        portZero[i] ? l.formats.end() : std::find_if(l.formats.begin(), l.formats.end(), accept);
    if (it == l.formats.end()) {
      l.formats.clear();
    } else {
      MediaFormat chosen = *it;
      l.formats.assign(1, chosen);
    }
  }

  for (size_t i = 0; i < offered.size() && i < lines.size(); i++)
    if (offered[i].media != lines[i].media)
      throw plat::Exception(plat::kFmt, "SDP m= line %zu changed from %s to %s", i,
                            lines[i].media.c_str(), offered[i].media.c_str());

  // Tracks whose line is gone, refused or renegotiated to another format go.
  for (size_t i = 0; i < tracks_.size(); i++) {
    if (!tracks_[i]) continue;
    if (i < offered.size() && !offered[i].formats.empty() &&
        sameFormat(offered[i].formats[0], tracks_[i]->format()))
      continue;
    cb->trackRemoved(tracks_[i].get());
    tracks_[i].reset();
  }
  tracks_.resize(offered.size());
  for (size_t i = 0; i < offered.size(); i++) {
    if (tracks_[i] || offered[i].formats.empty()) continue;
    int kind = offered[i].media == "video" ? Track::kindVideo : Track::kindAudio;
    tracks_[i] = std::make_unique<RtpTestTrack>(kind, offered[i].formats[0]);
  }
  lines = offered;
  offers.push_back(sdp);
  for (auto& t : tracks_)
    if (t) cb->remoteOfferReceived(t.get());
  return true;
}

std::string RtpTestPeerConnection::takeLocalAnswer(bool provisional) {
  if (offers.empty()) throw plat::Exception("no remote offer to answer");
  std::string a = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  for (size_t i = 0; i < lines.size(); i++) {
    const Line& l = lines[i];
    if (!tracks_[i]) {
      a += "m=" + l.media + " 0 RTP/AVP 0\r\n";
      continue;
    }
    MediaFormat mf = tracks_[i]->format();
    if (auto* vs = dynamic_cast<VideoSender*>(tracks_[i]->sender())) {
      MediaFormat local;
      if (vs->factory()->codecInfo().matches(mf, &local)) mf.fmtp = local.fmtp;
    }
    std::string pt = std::to_string(mf.payloadType);
    a += "m=" + l.media + " 9 RTP/AVP " + pt + "\r\n";
    a += "a=rtpmap:" + pt + " " + mf.encodingName.value_or("") + "/" + std::to_string(mf.clockRate);
    if (mf.encodingParams) a += "/" + *mf.encodingParams;
    a += "\r\n";
    if (mf.fmtp) a += "a=fmtp:" + pt + " " + *mf.fmtp + "\r\n";
  }
  if (provisional) provisionalAnswersTaken++;
  answers.push_back(a);
  return a;
}

void RtpTestPeerConnection::handleRemoteAnswer(const char* sdp, bool provisional) {
  sdpLines(sdp);
  remoteAnswers.push_back(sdp);
  if (provisional) provisionalRemoteAnswers++;
}

void RtpTestPeerConnection::setMediaChannel(const plat::SharedPtr<io::Dgram>& media) {
  media_ = media;
  mediaChannelsSet++;
}

RtpTestTrack* RtpTestPeerConnection::track(int kind) const {
  for (auto& t : tracks_)
    if (t && t->kind() == kind) return t.get();
  return nullptr;
}

int RtpTestPeerConnection::sendFrames() {
  int frames = 0;
  for (auto& t : tracks_) {
    const int n = t && dynamic_cast<VideoSender*>(t->sender()) ? t->sendFrames() : 0;
    if (n > 0) frames += n;
  }
  return frames;
}

void RtpTestPeerConnection::removeTrack(size_t index) {
  if (index >= tracks_.size() || !tracks_[index])
    throw plat::Exception(plat::kFmt, "no track at m= line %zu", index);
  cb->trackRemoved(tracks_[index].get());
  tracks_[index].reset();
}

void RtpTestPeerConnection::offer(const char* sdp) {
  cb->sendOffer(sdp);
}

RtpTestPeerConnectionFactory::RtpTestPeerConnectionFactory()
    : previous(RtpPeerConnection::setFactory(this)) {}

RtpTestPeerConnectionFactory::~RtpTestPeerConnectionFactory() {
  RtpPeerConnection::setFactory(previous);
  // Connections that outlive the factory stop reporting to it.
  for (RtpTestPeerConnection* c : live)
    c->factory = nullptr;
}

std::unique_ptr<RtpPeerConnection> RtpTestPeerConnectionFactory::create(
    RtpPeerConnectionCallback* cb, const plat::SharedPtr<io::Dgram>& media,
    const char* peerAddress) {
  created++;
  return std::make_unique<RtpTestPeerConnection>(cb, media, peerAddress, this);
}

}  // namespace rtp
