#include "rtp/Track.h"

#include <algorithm>
#include <strings.h>

#include <climits>

#include "crypto/RandomStream.h"
#include "plat/Base64.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "rtp/DebugLog.h"
#include "rtp/RtcpTime.h"
#include "rtp/RtcpWriter.h"
#include "rtp/SdpSession.h"
#include "rtp/TrackHost.h"

namespace rtp {

namespace {

plat::LogSrc vlog("Track");

constexpr int kMaxReportIntervalMs = 10000;
constexpr int32_t kExtremeLoss = 0x3FFFFF;
constexpr int64_t kMaxRoundTrip = 0x3C0000;  // 60 s in 1/65536 s
constexpr int kBufferSize = 1500;

// now - last - delay in 1/65536 s, limited to 0..60 s, in 100-ns units.
int64_t roundTrip(int64_t now, uint32_t last, uint32_t delay) {
  int64_t rt = int32_t(ntpMiddle(ntpTimestamp(now)) - last - delay);
  rt = std::clamp<int64_t>(rt, 0, kMaxRoundTrip);
  return rt * 10000000 / 65536;
}

bool sameFormat(const MediaFormat& a, const MediaFormat& b) {
  return a.encodingName == b.encodingName && a.clockRate == b.clockRate &&
         a.encodingParams == b.encodingParams;
}

bool hasFormatLike(const std::vector<MediaFormat>& list, const MediaFormat& f) {
  return std::any_of(list.begin(), list.end(),
                     [&](const MediaFormat& g) { return sameFormat(f, g); });
}

std::vector<uint32_t> ssrcsOf(const SdpMedia& media) {
  std::vector<uint32_t> out;
  for (const SdpSsrc& s : media.ssrcs) out.push_back(s.ssrc);
  return out;
}

bool contains(const std::vector<uint32_t>& list, uint32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// a is after b in 16-bit serial order.
bool seq16After(uint16_t a, uint16_t b) { return a != b && uint16_t(a - b) < 0x8000; }

uint32_t saturatingAdd(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

int32_t saturatingAdd(int32_t a, int64_t b) {
  return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

const char* pauseTypeName(unsigned type) {
  switch (type) {
    case RtcpReader::PAUSE: return "PAUSE";
    case RtcpReader::RESUME: return "RESUME";
    case RtcpReader::PAUSED: return "PAUSED";
    case RtcpReader::REFUSED: return "REFUSED";
  }
  return "UNKNOWN";
}

[[noreturn]] void fail(const char* expression, int line) {
  plat::fatalAssertion(plat::AssertionFail(expression, __FILE__, line));
}

}  // namespace

Track::Track(TrackHost* host, int kind, const char* proto)
    : debugLevel_(rtpLogging()),
      host_(host),
      trackId_(plat::Uuid::generate()),
      kind_(kind),
      proto_(proto ? proto : ""),
      reportTimer(this),
      ackTimer(this),
      pauseTimer(this) {
  if (kind != kindAudio && kind != kindVideo)
    throw plat::Exception(plat::kFmt, "unknown media kind %d", kind);
  crypto::RandomStream random;
  uint8_t bytes[12];
  // readBytes may hand out its own buffer instead of filling ours.
  const void* drawn = random.readBytes(bytes, sizeof(bytes));
  std::unique_ptr<char[]> text(plat::base64Encode(sizeof(bytes), drawn));
  cname_ = text.get();
  pauseId_ = uint16_t(random.readU16());
  description_.type = kindName();
  description_.proto = proto_;
}

Track::~Track() {
  snd.reset();
  host_->trackRemoved(this);
}

int Track::kindFromName(const char* name) {
  if (!name) return -1;
  if (strcasecmp(name, "audio") == 0) return kindAudio;
  if (strcasecmp(name, "video") == 0) return kindVideo;
  return -1;
}

const char* Track::kindName() const {
  return kind_ == kindAudio ? "audio" : "video";
}

const MediaFormat& Track::format() const {
  static const MediaFormat none;
  return formats_.empty() ? none : formats_.front();
}

void Track::setSender(std::unique_ptr<Sender> sender) {
  // The old sender goes before the new one takes over.
  snd.reset();
  reportTimer.stop();
  snd = std::move(sender);
  host_->requestNegotiation(false);
  if (!snd) return;
  chooseSsrc();
  if (pauseState_ == paused) pauseId_++;
  pauseState_ = playing;
}

int Track::maxPayload() const { return std::max(0, host_->maxDatagramSize() - 12); }

const char* Track::peerName() const { return host_->peerName(); }

io::Dgram* Track::dgram() const { return host_->dgram(); }

void Track::requestRenegotiation(bool offerRequired) { host_->requestNegotiation(offerRequired); }

void Track::sendPayload(bool, int, const uint8_t*) {}

// ---- SSRCs and statistics

void Track::resetStatistics() {
  rx = Reception();
  packetsSinceReport = 0;
}

void Track::chooseSsrc() { pendingSsrc_ = host_->newSsrc(peerSsrcs_.data(), peerSsrcs_.size()); }

void Track::avoidPeerSsrcs() {
  if ((pendingSsrc_ && contains(peerSsrcs_, pendingSsrc_)) ||
      (!pendingSsrc_ && ssrc_ && contains(peerSsrcs_, ssrc_)))
    chooseSsrc();
}

void Track::applyPendingSsrc() {
  if (!pendingSsrc_) return;
  if (ssrc_) sendBye("Changed SSRC");
  ssrc_ = pendingSsrc_;
  pendingSsrc_ = 0;
  resetStatistics();
}

void Track::ssrcCollision() {
  if (!ssrc_) return;
  sendBye("Collision detected");
  ssrc_ = host_->newSsrc(peerSsrcs_.data(), peerSsrcs_.size());
  pendingSsrc_ = 0;
  resetStatistics();
  restart();
  host_->requestNegotiation(true);
}

void Track::restart() {
  if (peerSsrcs_.empty()) {
    peerSsrc_ = 0;
    resetStatistics();
  } else if (!contains(peerSsrcs_, peerSsrc_)) {
    peerSsrc_ = peerSsrcs_.front();
    resetStatistics();
  }
  if (sending() && !reportTimer.isRunning()) reportTimer.start(0);
  if (snd) snd->descriptionChanged();
  host_->remoteStreamChanged(this);
}

// ---- Offer and answer

void Track::addRtcpFbs(SdpMedia& media) const {
  if (kind_ == kindVideo) {
    media.rtcpFbs.push_back({-1, "nack", {}, {}});
    media.rtcpFbs.push_back({-1, "ccm", "fir", {}});
  }
  media.rtcpFbs.push_back({-1, "ccm", "pause", "nowait"});
}

void Track::addAttributes(SdpMedia& media) const {
  if (!mid_.empty()) media.mid = mid_;
  const uint32_t s = pendingSsrc_ ? pendingSsrc_ : ssrc_;
  if (s) media.ssrcs.push_back({s, cname_, {}});
  media.attributes.push_back("rtcp-mux");
  media.attributes.push_back("rtcp-rsize");
}

void Track::addOfferMedia(SdpSession& session) {
  if (closed_) return;
  SdpMedia m;
  m.type = kindName();
  m.port = 9;
  m.proto = proto_;
  std::copy(trackId_.bytes(), trackId_.bytes() + plat::Uuid::kSize, m.trackId.begin());
  int nextPayloadType = 96;
  if (snd) snd->addOffer(m, nextPayloadType);
  if (kind_ == kindAudio) {
    for (const MediaFormat& f : receiveFormats_) {
      if (hasFormatLike(m.formats, f)) continue;
      if (snd) {
        snd->addAnswer(f, m, nextPayloadType);
      } else {
        MediaFormat g = f;
        g.payloadType = nextPayloadType++;
        m.formats.push_back(g);
      }
    }
  }
  const bool canSend = snd && !m.formats.empty();
  // A section must list a format; one that sends nothing lists the peer's.
  if (m.formats.empty()) m.formats = receiveFormats_.empty() ? formats_ : receiveFormats_;
  if (m.formats != formats_ && !pendingSsrc_) chooseSsrc();
  addRtcpFbs(m);
  m.direction = canSend ? SdpMedia::kSendBit : SdpMedia::kInactive;
  addAttributes(m);
  session.media.push_back(std::move(m));
}

void Track::answerMedia(const SdpSession&, const SdpMedia& remoteMedia, SdpSession& answer) {
  if (closed_) {
    answer.media.push_back(remoteMedia.rejectedCopy());
    return;
  }
  host_->remoteOfferReceived(this);
  std::vector<MediaFormat> answerFormats, accepted;
  if (snd) {
    snd->selectFormats(remoteMedia.formats, answerFormats, accepted);
  } else {
    answerFormats = remoteMedia.formats;
    accepted = remoteMedia.formats;
  }
  if (mid_.empty() && remoteMedia.mid) mid_ = *remoteMedia.mid;
  SdpMedia m;
  m.type = kindName();
  m.port = 9;
  m.proto = proto_;
  m.formats = answerFormats;
  receiveFormats_ = accepted;
  if (answerFormats != formats_ && !pendingSsrc_) chooseSsrc();
  SdpMedia own;
  addRtcpFbs(own);
  m.rtcpFbs = commonRtcpFbs(remoteMedia.rtcpFbs, own.rtcpFbs);
  int direction = SdpMedia::kInactive;
  if (!accepted.empty() && snd && (remoteMedia.direction & SdpMedia::kRecvBit))
    direction |= SdpMedia::kSendBit;
  m.direction = direction;
  // An answer must list a format even when it takes none of them.
  if (m.formats.empty()) m.formats = remoteMedia.formats;
  peerSsrcs_ = ssrcsOf(remoteMedia);
  avoidPeerSsrcs();
  applyPendingSsrc();
  addAttributes(m);
  description_ = m;
  formats_ = answerFormats;
  flags_ = ((direction & SdpMedia::kSendBit) ? flagSend : 0) |
           ((direction & SdpMedia::kRecvBit) ? flagReceive : 0);
  answer.media.push_back(std::move(m));
  restart();
}

void Track::takeAnswerMedia(const SdpMedia& remoteMedia, const SdpSession&) {
  if (mid_.empty() && remoteMedia.mid) mid_ = *remoteMedia.mid;
  if (closed_) return;
  if (remoteMedia.formats != formats_ && !pendingSsrc_) chooseSsrc();
  peerSsrcs_ = ssrcsOf(remoteMedia);
  avoidPeerSsrcs();
  applyPendingSsrc();
  description_ = remoteMedia;
  formats_ = remoteMedia.formats;
  // The peer sending is this side receiving, and the other way round.
  flags_ = uint32_t(remoteMedia.direction) & 3;
  restart();
}

// ---- Reports

void Track::handleReport(const RtcpReader::Packet& item) {
  if (item.senderSsrc != peerSsrc_) {
    peerSsrc_ = item.senderSsrc;
    resetStatistics();
  }
  const int64_t now = plat::TimerClock::mono();
  if (item.packetType == 200) {
    rx.haveSr = true;
    rx.lastSrNtp = item.ntpTimestamp;
    rx.lastSrArrival = now;
  }
  for (const auto& block : item.reportBlocks) {
    if (block.ssrc != ssrc_ || !ssrc_) continue;
    if (block.lastSr != 0) {
      if ((block.cumulativeLost < -kExtremeLoss || block.cumulativeLost > kExtremeLoss) &&
          !pendingSsrc_) {
        chooseSsrc();
        host_->requestNegotiation(true);
      }
      if (snd)
        snd->ack(now, roundTrip(now, block.lastSr, block.delaySinceLastSr),
                 block.highestSequence, block.cumulativeLost);
    } else if (sending()) {
      reportTimer.start(0);
    }
  }
  for (const auto& xr : item.xrBlocks) {
    if (xr.blockType == 4) {
      rx.haveRrt = true;
      rx.lastRrtNtp = xr.receiverReferenceTime;
      rx.lastRrtArrival = now;
    }
  }
}

void Track::handleNack(int count, const uint16_t* seqs) {
  if (snd) snd->nack(count, seqs);
}

void Track::handleFir(int count, const uint32_t* ssrcs) {
  if (snd) snd->fullIntraRequest(count, ssrcs);
}

bool Track::handleTimeout(plat::Timer* timer) {
  try {
    if (timer == &reportTimer) {
      if (!sending()) return false;
      reportTimer.start(std::clamp(2 * reportTimer.getInterval(), 1, kMaxReportIntervalMs));
      sendSenderReport();
    } else if (timer == &pauseTimer) {
      // Requests are a receiver's; no track here has one.
      pauseTimer.stop();
    }
  } catch (const plat::Exception& e) {
    endMedia(e);
  }
  return false;
}

int Track::reportRoom() const {
  const int size = host_->maxDatagramSize();
  return size >= 1 && size <= kBufferSize ? size : kBufferSize;
}

void Track::sendSenderReport() {
  int clockRate = 0;
  uint32_t packets = 0, octets = 0;
  // Without sender information there is nothing to send: no receiver
  // gives a report block.
  if (!snd->senderInfo(clockRate, packets, octets)) return;
  const int64_t now = plat::TimerClock::mono();
  sendPacket(reportRoom(), "SR", [&](RtcpWriter& w) {
    w.writeSr(ssrc_, ntpTimestamp(now), rtpTimestamp(now, uint32_t(clockRate)), packets, octets);
    w.writeSdesCname(ssrc_, cname_);
    if (pauseState_ == paused)
      w.writePauseResume(ssrc_, ssrc_, RtcpWriter::PAUSED, pauseId_, pausedSeq_);
    if (rx.haveRrt)
      w.writeXrDlrr(ssrc_, peerSsrc_, ntpMiddle(rx.lastRrtNtp),
                    delay65536(now - rx.lastRrtArrival));
  });
}

// ---- Pause and resume, sending side

void Track::handlePauseResume(const RtcpReader::Packet& i) {
  if (!(i.pauseResume == RtcpReader::PAUSE || i.pauseResume == RtcpReader::RESUME))
    fail("i.pauseResume == RtcpReader::PAUSE || i.pauseResume == RtcpReader::RESUME", __LINE__);
  const char* name = pauseTypeName(i.pauseResume);
  debugLog(&debugLevel_, 1, "%s peerSsrc=%u mySsrc=%u id=%u seq=%u myId=%u", name, i.senderSsrc,
           ssrc_, unsigned(i.pauseId), i.pausedSequence, unsigned(pauseId_));
  if (!sending()) {
    vlog.debug("ignoring %s request on inactive track %u", name, ssrc_);
    return;
  }
  if (i.pauseResume == RtcpReader::RESUME) {
    sendResumeAck(i.pauseId);
    if (i.pauseId != pauseId_) {
      vlog.debug("%s request by %u id %u != %u", name, i.senderSsrc, unsigned(i.pauseId),
                 unsigned(pauseId_));
      if (pauseState_ == paused) sendRefused();
      return;
    }
    switch (pauseState_) {
      case pausing:
        vlog.debug("RESUME request by %u accepted, canceling pausing state", i.senderSsrc);
        pauseState_ = playing;
        // The sender is draining towards completePause; it must stop that.
        if (snd) snd->pauseStateChanged();
        break;
      case paused:
        vlog.debug("RESUME request by %u accepted, entering playing state", i.senderSsrc);
        pauseState_ = playing;
        pauseId_++;
        if (snd) snd->pauseStateChanged();
        break;
      default:
        vlog.debug("RESUME request by %u duplicate", i.senderSsrc);
        break;
    }
    return;
  }
  if (i.pauseId != pauseId_) {
    vlog.debug("%s request by %u id %u != %u", name, i.senderSsrc, unsigned(i.pauseId),
               unsigned(pauseId_));
    sendRefused();
    return;
  }
  switch (pauseState_) {
    case pausing:
      vlog.debug("PAUSE request by %u duplicate during pausing state", i.senderSsrc);
      break;
    case paused:
      vlog.debug("PAUSE request by %u duplicate", i.senderSsrc);
      sendPaused();
      break;
    default:
      vlog.debug("PAUSE request by %u accepted, entered pausing state, ID %u", i.senderSsrc,
                 unsigned(pauseId_));
      pauseState_ = pausing;
      if (snd) snd->pauseStateChanged();
      break;
  }
}

void Track::completePause(uint32_t lastSeq) {
  // A RESUME may have cancelled the pause while the sender drained.
  if (pauseState_ == playing) return;
  if (pauseState_ != paused) {
    vlog.debug("SSRC %u: PAUSE request completed, entered paused state", ssrc_);
    pauseState_ = paused;
  }
  pausedSeq_ = lastSeq;
  sendPaused();
}

// ---- Pause and resume, receiving side

void Track::handlePauseNotification(const RtcpReader::Packet& i) {
  if (!(i.pauseResume == RtcpReader::PAUSED || i.pauseResume == RtcpReader::REFUSED))
    fail("i.pauseResume == RtcpReader::PAUSED || i.pauseResume == RtcpReader::REFUSED", __LINE__);
  debugLog(&debugLevel_, 1, "%s notification peerSsrc=%u mySsrc=%u id=%u seq=%u peerId=%u",
           pauseTypeName(i.pauseResume), i.senderSsrc, ssrc_, unsigned(i.pauseId),
           i.pausedSequence, unsigned(requestId_));
  if (i.pauseResume == RtcpReader::REFUSED) {
    if (i.pauseId == requestId_) {
      pauseTimer.start(10000);
      vlog.debug("PAUSE/RESUME request refused by %u, backing off", i.senderSsrc);
      return;
    }
    requestId_ = i.pauseId;
    vlog.debug("PAUSE/RESUME request refused by %u, retrying with fresh pause ID", i.senderSsrc);
    sendPauseResume();
    return;
  }
  if (seq16After(requestId_, i.pauseId) || (i.pauseId == requestId_ && peerPaused_)) return;
  vlog.debug("Paused notification received from %u", i.senderSsrc);
  peerPaused_ = true;
  requestId_ = i.pauseId;
  if (i.senderSsrc != peerSsrc_) {
    peerSsrc_ = i.senderSsrc;
    resetStatistics();
  }
  peerPausedSeq = i.pausedSequence;
  sendPauseResume();
}

void Track::handleResumeAck(uint16_t id) {
  vlog.debug("Resume ack ID %u", unsigned(id));
  if (!peerPaused_ || id != requestId_) return;
  peerPaused_ = false;
  requestId_++;
  sendPauseResume();
}

void Track::sendPauseResume() {
  // Requests come from a receiver wanting or refusing the peer's stream;
  // no track here has one.
  pauseTimer.stop();
}

// ---- RTP from the peer

void Track::rtpReceived(const RtpPacketView& p) {
  debugLog(&debugLevel_, 2, "Received pkt %hu (%dB, %u ts)", p.sequence, int(p.payloadLength),
           p.timestamp);
  if (p.ssrc != peerSsrc_) {
    debugLog(&debugLevel_, 1, "SSRC changed (%u -> %u)", peerSsrc_, p.ssrc);
    peerSsrc_ = p.ssrc;
    resetStatistics();
  }
  const int64_t now = plat::TimerClock::mono();
  const uint16_t seq = p.sequence;
  if (!rx.started) {
    rx.started = true;
    rx.highestSeq = seq;
    rx.expectedSeq = uint32_t(seq) + 1;
    rx.intervalExpected = saturatingAdd(rx.intervalExpected, 1u);
  } else {
    const uint16_t ahead = uint16_t(seq - uint16_t(rx.highestSeq));
    if (ahead != 0 && ahead < 0x8000) rx.highestSeq += ahead;
    const int gap = int16_t(uint16_t(seq - uint16_t(rx.expectedSeq)));
    if (gap > 999 || gap < -999) {
      rx.highestSeq = (rx.highestSeq & 0xFFFF0000u) | seq;
      rx.expectedSeq = rx.highestSeq + 1;
    } else if (gap < 0) {
      rx.cumulativeLost = saturatingAdd(rx.cumulativeLost, -1);
      if (rx.intervalLost) rx.intervalLost--;
    } else {
      if (gap > 0) {
        debugLog(&debugLevel_, 2, "Lost packets: %d", gap);
        rx.cumulativeLost = saturatingAdd(rx.cumulativeLost, int64_t(gap));
        rx.intervalLost = saturatingAdd(rx.intervalLost, uint32_t(gap));
      }
      rx.intervalExpected = saturatingAdd(rx.intervalExpected, uint32_t(gap + 1));
      rx.expectedSeq += uint32_t(gap + 1);
    }
  }
  updateJitter(p, now);
  if (peerPaused_ && seq16After(seq, uint16_t(peerPausedSeq))) {
    peerPaused_ = false;
    requestId_++;
    sendPauseResume();
  }
  packetsSinceReport = saturatingAdd(packetsSinceReport, 1u);
}

void Track::updateJitter(const RtpPacketView& p, int64_t now) {
  int clockRate = 0;
  for (const MediaFormat& f : formats_)
    if (f.payloadType == p.payloadType) clockRate = f.clockRate;
  if (clockRate <= 0 || now < 0) {
    rx.haveTransit = false;
    return;
  }
  const uint32_t arrival = uint32_t((unsigned __int128)now * unsigned(clockRate) / 10000000);
  const int64_t transit = int64_t(uint32_t(arrival - p.timestamp));
  if (rx.haveTransit && rx.lastPayloadType == p.payloadType) {
    int64_t d = int32_t(uint32_t(transit - rx.lastTransit));
    if (d < 0) d = -d;
    if (d < 300 * int64_t(clockRate)) {
      if (rx.jitter == 0)
        rx.jitter = uint32_t(d);
      else
        rx.jitter = uint32_t(int64_t(rx.jitter) + (d - int64_t(rx.jitter)) / 16);
    }
  }
  rx.haveTransit = true;
  rx.lastTransit = transit;
  rx.lastPayloadType = p.payloadType;
}

// ---- Writing and sending

template <typename Write>
void Track::sendPacket(int room, const char* kind, Write write) {
  if (mediaEnded) return;
  try {
    uint8_t buf[kBufferSize];
    RtcpWriter w(buf, room);
    write(w);
    const int length = int(w.length());
    if (length > 0) host_->sendRtcp(length, buf, kind);
  } catch (const plat::Exception& e) {
    endMedia(e);
  }
}

void Track::endMedia(const plat::Exception& e) {
  vlog.error("SSRC %u: %s media ended: %s", ssrc_, kindName(), e.what());
  mediaEnded = true;
  closed_ = true;
  reportTimer.stop();
  ackTimer.stop();
  pauseTimer.stop();
}

void Track::sendPaused() {
  sendPacket(kBufferSize, "PAUSED", [&](RtcpWriter& w) {
    w.writePauseResume(ssrc_, ssrc_, RtcpWriter::PAUSED, pauseId_, pausedSeq_);
  });
}

void Track::sendRefused() {
  sendPacket(kBufferSize, "PAUSE_REFUSED", [&](RtcpWriter& w) {
    w.writePauseResume(ssrc_, ssrc_, RtcpWriter::REFUSED, pauseId_);
  });
}

void Track::sendResumeAck(uint16_t id) {
  sendPacket(kBufferSize, "RESUME-ACK", [&](RtcpWriter& w) { w.writeResumeAck(ssrc_, id); });
}

void Track::sendBye(const char* reason) {
  sendPacket(reportRoom(), "BYE", [&](RtcpWriter& w) { w.writeBye(ssrc_, reason); });
}

}  // namespace rtp
