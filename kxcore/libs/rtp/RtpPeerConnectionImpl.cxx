#include "rtp/RtpPeerConnectionImpl.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "io/Dgram.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/PseudoRandomStream.h"
#include "rtp/DebugLog.h"
#include "rtp/RtcpReader.h"
#include "rtp/RtpPacketView.h"
#include "rtp/RtpPeerConnectionCallback.h"
#include "rtp/SdpSession.h"
#include "rtp/Track.h"

namespace rtp {

namespace {

plat::LogSrc vlog("RtpPeerConnection");

// "[type] message", or the message alone for an exception without type.
std::string fullText(const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  return text;
}

// Each draw gets its own generator, seeded from the clock and a counter, so
// two connections made in one tick still differ.
uint64_t freshSeed() {
  static uint64_t counter = 0;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)) ^ (++counter << 40);
}

const char* const kStateNames[] = {"STABLE", "REMOTE_OFFER", "LOCAL_PRANSWER", "LOCAL_OFFER",
                                   "REMOTE_PRANSWER"};

}  // namespace

const char* RtpPeerConnectionImpl::stateName(int state) {
  return state >= 0 && state <= 4 ? kStateNames[state] : "unknown";
}

RtpPeerConnectionImpl::RtpPeerConnectionImpl(RtpPeerConnectionCallback* cb_,
                                             const plat::SharedPtr<io::Dgram>& media,
                                             const char* peerName)
    : cb(cb_),
      peerName_(peerName ? peerName : ""),
      negotiationTimer(this),
      debugLevel_(rtpLogging()),
      queueTimer(this) {
  setMediaChannel(media);
}

RtpPeerConnectionImpl::~RtpPeerConnectionImpl() {
  if (dgram_) dgram_->setHandler(nullptr);
  queueTimer.stop();
  negotiationTimer.stop();
  // The maps go first so that the list holds each track's last reference;
  // tracks report trackRemoved as they go.
  remoteSsrcs.clear();
  localSsrcs.clear();
  std::vector<plat::SharedPtr<Track>> dying;
  dying.swap(tracks_);
  dying.clear();
}

void RtpPeerConnectionImpl::setMediaChannel(const plat::SharedPtr<io::Dgram>& media) {
  if (media.get() == dgram_.get()) return;
  if (dgram_) dgram_->setHandler(nullptr);
  dgram_ = media;
  if (dgram_) dgram_->setHandler(this);
  payloadCache = -1;
}

void RtpPeerConnectionImpl::stateOk(const char* op, int expected, int alternative) const {
  if (state_ == expected || (alternative >= 0 && state_ == alternative)) return;
  // The peer's messages drive the state: a protocol error, which ends
  // the RFB connection.
  plat::ProtocolError e(nullptr, false);
  e.appendf("%s state %s, expected %s/%s", op, stateName(state_), stateName(expected),
            stateName(alternative));
  throw e;
}

bool RtpPeerConnectionImpl::handleRemoteOffer(const char* sdp, bool yieldOnGlare) {
  vlog.status("Received SDP media stream Offer");
  if (state_ == LOCAL_OFFER) {
    if (!yieldOnGlare) {
      vlog.status("Simultaneous Offers: %s", "ignoring remote");
      return false;
    }
    vlog.status("Simultaneous Offers: %s", "cancelling local");
    state_ = STABLE;
    pendingLocal_.reset();
    for (auto& t : tracks_)
      t->clearPendingSsrc();
    sdpPending_ = SdpPending::OFFER;
    negotiationTimer.start(0);
  }
  stateOk("handleRemoteOffer", STABLE, -1);
  auto offer = std::make_unique<SdpSession>(SdpSession::parse(sdp));
  offer->dump(vlog);
  offer->checkBundle();
  offer->checkPorts();
  pendingRemote_ = std::move(offer);
  state_ = REMOTE_OFFER;
  negotiationTimer.stop();
  return true;
}

std::unique_ptr<SdpSession> RtpPeerConnectionImpl::createAnswer(const SdpSession& offer) {
  auto answer = std::make_unique<SdpSession>(
      SdpSession::init("-", offer.sessionId, offer.sessionVersion));
  SdpGroup& bundle = answer->bundleGroup();
  bundle.mids = offer.bundleGroup().mids;
  std::vector<plat::SharedPtr<Track>> list;
  for (const SdpMedia& m : offer.media) {
    if (m.isRtp() && m.mid && bundle.contains(m.mid->c_str())) {
      plat::SharedPtr<Track> t = findTrackByMid(m.mid->c_str());
      if (!t) {
        int kind = strcasecmp(m.type.c_str(), "audio") == 0 ? Track::kindAudio : Track::kindVideo;
        t = plat::SharedPtr<Track>(new Track(this, kind, "RTP/AVPF"));
        tracks_.push_back(t);
      }
      t->answerMedia(offer, m, *answer);
      list.push_back(t);
    } else {
      answer->media.push_back(m.rejectedCopy());
      if (m.mid) bundle.remove(m.mid->c_str());
    }
  }
  setTracks(std::move(list));
  return answer;
}

std::string RtpPeerConnectionImpl::takeLocalAnswer(bool provisional) {
  stateOk("takeLocalAnswer", REMOTE_OFFER, LOCAL_PRANSWER);
  const SdpSession& offer = state_ == REMOTE_OFFER ? *pendingRemote_ : *currentRemote_;
  std::unique_ptr<SdpSession> answer = createAnswer(offer);
  currentLocal_ = std::move(answer);
  if (state_ == REMOTE_OFFER) currentRemote_ = std::move(pendingRemote_);
  if (provisional) {
    state_ = LOCAL_PRANSWER;
    vlog.status("Sending SDP media stream %sAnswer", "Pr");
  } else {
    if (sdpPending_ == SdpPending::ANY) {
      sdpPending_ = SdpPending::NONE;
      state_ = STABLE;
    } else {
      state_ = STABLE;
      if (sdpPending_ == SdpPending::OFFER) negotiationTimer.start(0);
    }
    vlog.status("Sending SDP media stream %sAnswer", "");
  }
  currentLocal_->dump(vlog);
  return currentLocal_->toText();
}

std::unique_ptr<SdpSession> RtpPeerConnectionImpl::createOffer() {
  uint64_t id, version;
  const SdpSession* prev = pendingLocal_ ? pendingLocal_.get() : currentLocal_.get();
  if (prev) {
    id = prev->sessionId;
    version = prev->sessionVersion + 1;
  } else {
    rdr::PseudoRandomStream random(freshSeed());
    id = random.readU64() & 0x7FFFFFFFFFFFFFFFull;
    version = 1;
  }
  auto offer = std::make_unique<SdpSession>(SdpSession::init("-", id, version));
  for (auto& t : tracks_) {
    size_t before = offer->media.size();
    t->addOfferMedia(*offer);
    // A section needs a format: one whose sender offers none (the audio
    // sender) keeps the formats last negotiated for it, refused.
    for (size_t i = before; i < offer->media.size(); i++) {
      SdpMedia& m = offer->media[i];
      if (!m.formats.empty()) continue;
      m.formats = t->receiveFormats();
      if (m.formats.empty()) m.formats = t->description().formats;
      if (m.formats.empty() && currentRemote_ && !t->mid().empty())
        if (const SdpMedia* r = currentRemote_->findMedia(t->mid(), false)) m.formats = r->formats;
      m.port = 0;
      m.direction = SdpMedia::kInactive;
      if (std::find(m.attributes.begin(), m.attributes.end(), "bundle-only") == m.attributes.end())
        m.attributes.push_back("bundle-only");
    }
  }
  SdpGroup& bundle = offer->bundleGroup();
  for (SdpMedia& m : offer->media) {
    if (!m.mid) m.mid = newMid(bundle.mids);
    bundle.mids.push_back(*m.mid);
  }
  return offer;
}

std::string RtpPeerConnectionImpl::takeLocalOffer() {
  stateOk("takeLocalOffer", STABLE, -1);
  PLAT_ASSERT(sdpPending_ != SdpPending::NONE);
  std::unique_ptr<SdpSession> offer = createOffer();
  // Written before anything changes, so that an offer that cannot be
  // written leaves the connection as it was.
  std::string text = offer->toText();
  pendingLocal_ = std::move(offer);
  sdpPending_ = SdpPending::NONE;
  negotiationTimer.stop();
  state_ = LOCAL_OFFER;
  vlog.status("Sending SDP media stream Offer");
  pendingLocal_->dump(vlog);
  return text;
}

void RtpPeerConnectionImpl::handleRemoteAnswer(const char* sdp, bool provisional) {
  stateOk("handleRemoteAnswer", LOCAL_OFFER, REMOTE_PRANSWER);
  auto answer = std::make_unique<SdpSession>(SdpSession::parse(sdp));
  vlog.status("Received SDP media stream %sAnswer", provisional ? "Pr" : "");
  answer->dump(vlog);
  answer->checkBundle();
  answer->checkAnswer(*pendingLocal_);
  applyAnswer(*answer, *pendingLocal_);
  if (provisional) {
    pendingRemote_ = std::move(answer);
    state_ = REMOTE_PRANSWER;
  } else {
    currentLocal_ = std::move(pendingLocal_);
    currentRemote_ = std::move(answer);
    pendingRemote_.reset();
    state_ = STABLE;
    if (sdpPending_ != SdpPending::NONE) negotiationTimer.start(0);
  }
}

void RtpPeerConnectionImpl::applyAnswer(const SdpSession& answer, const SdpSession& offer) {
  const SdpGroup& bundle = answer.bundleGroup();
  std::vector<plat::SharedPtr<Track>> list;
  for (size_t i = 0; i < answer.media.size() && i < offer.media.size(); i++) {
    const SdpMedia& m = answer.media[i];
    if (!m.isRtp() || !m.mid || !bundle.contains(m.mid->c_str())) continue;
    if (m.port == 0 && !m.hasAttribute("bundle-only")) continue;
    plat::SharedPtr<Track> t = findTrackById(offer.media[i].trackId);
    if (!t) continue;
    t->takeAnswerMedia(m, answer);
    list.push_back(t);
  }
  setTracks(std::move(list));
}

void RtpPeerConnectionImpl::requestNegotiation(bool offerRequired) {
  if (sdpPending_ != SdpPending::OFFER)
    sdpPending_ = offerRequired ? SdpPending::OFFER : SdpPending::ANY;
  if (state_ == STABLE) negotiationTimer.start(0);
}

void RtpPeerConnectionImpl::setTracks(std::vector<plat::SharedPtr<Track>> list) {
  for (auto& old : tracks_) {
    if (std::find(list.begin(), list.end(), old) != list.end()) continue;
    if (old->mid().empty() && !old->closed()) list.push_back(old);
  }
  // Swapped out first: a track let go here reports trackRemoved, and the
  // callback may look at the list.
  std::vector<plat::SharedPtr<Track>> previous;
  previous.swap(tracks_);
  tracks_ = std::move(list);
  localSsrcs.clear();
  remoteSsrcs.clear();
  for (auto& t : tracks_) {
    if (t->ssrc()) localSsrcs[t->ssrc()] = t;
    for (uint32_t s : t->peerSsrcs())
      remoteSsrcs[s] = t;
  }
  previous.clear();
  replayQueue = true;
  queueTimer.start(0);
}

plat::SharedPtr<Track> RtpPeerConnectionImpl::findTrackByMid(const char* mid) const {
  for (auto& t : tracks_)
    if (mid ? t->mid() == mid : t->mid().empty()) return t;
  return nullptr;
}

plat::SharedPtr<Track> RtpPeerConnectionImpl::findTrackById(
    const std::array<uint8_t, 16>& id) const {
  for (auto& t : tracks_)
    if (memcmp(t->trackId().bytes(), id.data(), id.size()) == 0) return t;
  return nullptr;
}

Track* RtpPeerConnectionImpl::remoteTrack(uint32_t ssrc) const {
  auto it = remoteSsrcs.find(ssrc);
  return it == remoteSsrcs.end() ? nullptr : it->second.get();
}

Track* RtpPeerConnectionImpl::localTrack(uint32_t ssrc) const {
  auto it = localSsrcs.find(ssrc);
  return it == localSsrcs.end() ? nullptr : it->second.get();
}

bool RtpPeerConnectionImpl::ssrcInUse(uint32_t ssrc) const {
  for (auto& t : tracks_)
    if (t->ssrc() == ssrc || t->pendingSsrc() == ssrc) return true;
  return remoteSsrcs.count(ssrc) != 0;
}

uint32_t RtpPeerConnectionImpl::newSsrc(const uint32_t* avoid, size_t count) {
  rdr::PseudoRandomStream random(freshSeed());
  for (;;) {
    uint32_t s = rdr::readRandomBelow(random, 4294967294u) + 1;
    if (std::find(avoid, avoid + count, s) != avoid + count) continue;
    if (!ssrcInUse(s)) return s;
  }
}

std::string RtpPeerConnectionImpl::newMid(const std::vector<std::string>& avoid) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  rdr::PseudoRandomStream random(freshSeed());
  unsigned drawn = 0, start = 0;
  std::string candidate;
  for (;;) {
    candidate += kChars[rdr::readRandomBelow(random, 62)];
    drawn++;
    if (drawn - start <= drawn / 2 + 2) continue;
    bool taken = std::find(avoid.begin(), avoid.end(), candidate) != avoid.end() ||
                 bool(findTrackByMid(candidate.c_str()));
    if (!taken) return candidate;
    // One draw skipped, then a longer candidate.
    rdr::readRandomBelow(random, 62);
    drawn++;
    start = drawn;
    candidate.clear();
  }
}

int RtpPeerConnectionImpl::maxDatagramSize() {
  int now = dgram_ ? dgram_->verifiedPayload() : 0;
  if (now > 0) return std::clamp(now, 128, 1500);
  if (payloadCache >= 0) return payloadCache;
  int estimate = dgram_ ? dgram_->maxPayload() : 0;
  payloadCache = estimate > 0 ? std::clamp(estimate, 512, 1200) : 512;
  return payloadCache;
}

void RtpPeerConnectionImpl::sendRtcp(int length, const uint8_t* bytes, const char* kind) {
  try {
    if (!dgram_) throw plat::Exception("no media channel");
    io::DgramBuf b{length, bytes};
    dgram_->send(1, &b);
  } catch (plat::Exception& e) {
    std::string text = fullText(e);
    if (text == lastRtcpError) return;
    vlog.status("Error sending RTCP %s packet: %s", kind, text.c_str());
    lastRtcpError = text;
  }
}

void RtpPeerConnectionImpl::dgramReadable(io::Dgram* d) {
  if (replayQueue) flushQueue();
  try {
    int batch = io::dgramBatchSize();
    for (int i = 0; i < batch; i++) {
      io::DgramBuf b = d->receive();
      if (!b.data || b.len < 4) break;
      if (!route(b.len, b.data)) queuePacket(b.len, b.data);
    }
  } catch (plat::Exception& e) {
    vlog.status("Error handling packet: %s", fullText(e).c_str());
  }
}

bool RtpPeerConnectionImpl::route(int length, const uint8_t* bytes) {
  return isRtcp(size_t(length), bytes) ? handleRtcp(length, bytes) : handleRtp(length, bytes);
}

bool RtpPeerConnectionImpl::handleRtp(int length, const uint8_t* bytes) {
  RtpPacketView p;
  readRtpHeader(size_t(length), bytes, p);
  if (!p.valid) return true;
  if (Track* t = remoteTrack(p.ssrc)) {
    t->rtpReceived(p);
    return true;
  }
  if (Track* t = localTrack(p.ssrc)) {
    // Keep the track alive through the change it makes to the maps.
    plat::SharedPtr<Track> hold = localSsrcs[p.ssrc];
    t->ssrcCollision();
  }
  debugLog(&debugLevel_, 1, "Received RTP packet with unknown SSRC");
  return false;
}

bool RtpPeerConnectionImpl::handleRtcp(int length, const uint8_t* bytes) {
  RtcpReader reader;
  reader.read(size_t(length), bytes);
  if (!reader.valid) return true;
  bool unknown = false;
  for (const RtcpReader::Packet& p : reader.packets) {
    if (p.packetType != 205 || p.count != 1) continue;
    Track* local = localTrack(p.mediaSsrc);
    if (local && local == remoteTrack(p.senderSsrc))
      local->handleNack(int(p.nackSequences.size()), p.nackSequences.data());
    else
      unknown = true;
  }
  for (const RtcpReader::Packet& p : reader.packets) {
    switch (p.packetType) {
      case 200:
      case 201:
      case 207:
        if (Track* t = remoteTrack(p.senderSsrc))
          t->handleReport(p);
        else
          unknown = true;
        break;
      case 202:
        break;
      case 203: {
        std::string list;
        for (uint32_t s : p.byeSsrcs) {
          remoteSsrcs.erase(s);
          if (!list.empty()) list += ",";
          list += std::to_string(s);
        }
        vlog.debug("Received BYE (SSRC=%s reason=%s)", list.c_str(),
                   p.byeReason ? p.byeReason->c_str() : "<unknown>");
        break;
      }
      case 204:
        if (Track* t = remoteTrack(p.senderSsrc))
          t->handleResumeAck(p.pauseId);
        else
          unknown = true;
        break;
      case 205:
        if (p.count != 9) break;
        if (p.pauseResume == RtcpReader::PAUSE || p.pauseResume == RtcpReader::RESUME) {
          if (Track* t = localTrack(p.targetSsrc))
            t->handlePauseResume(p);
          else
            unknown = true;
        } else if ((p.pauseResume == RtcpReader::PAUSED ||
                    p.pauseResume == RtcpReader::REFUSED) &&
                   p.targetSsrc == p.senderSsrc) {
          if (Track* t = remoteTrack(p.senderSsrc))
            t->handlePauseNotification(p);
          else
            unknown = true;
        }
        break;
      case 206:
        if (p.count != 4) break;
        {
          Track* local = localTrack(p.mediaSsrc);
          if (local && local == remoteTrack(p.senderSsrc))
            local->handleFir(int(p.firSsrcs.size()), p.firSsrcs.data());
          else
            unknown = true;
        }
        break;
      default:
        debugLog(&debugLevel_, 1, "Received unknown RTCP packet");
        break;
    }
  }
  if (unknown) debugLog(&debugLevel_, 1, "Received RTCP packet with unknown SSRC");
  return !unknown;
}

void RtpPeerConnectionImpl::queuePacket(int length, const uint8_t* bytes) {
  if (length > kMaxQueuedSize || queue.size() >= kMaxQueued) return;
  if (!queueTimer.isRunning()) queueTimer.start(kQueueWaitMs);
  std::unique_ptr<QueuedPacket> p;
  if (!spare.empty()) {
    p = std::move(spare.back());
    spare.pop_back();
  } else {
    p = std::make_unique<QueuedPacket>();
  }
  p->length = length;
  memcpy(p->bytes, bytes, size_t(length));
  queue.pushBack(std::move(p));
}

void RtpPeerConnectionImpl::flushQueue() {
  queueTimer.stop();
  if (queue.empty()) {
    replayQueue = false;
    return;
  }
  std::vector<std::unique_ptr<QueuedPacket>> taken;
  taken.reserve(queue.size());
  while (!queue.empty()) {
    taken.push_back(std::move(queue.front()));
    queue.popFront();
  }
  bool replay = replayQueue;
  debugLog(&debugLevel_, 1, "%s %u queued packet(s)", replay ? "Handling" : "Discarding",
           unsigned(taken.size()));
  replayQueue = false;
  for (auto& p : taken) {
    if (replay) {
      try {
        if (!route(p->length, p->bytes)) queuePacket(p->length, p->bytes);
      } catch (plat::Exception& e) {
        vlog.status("Error handling packet: %s", fullText(e).c_str());
      }
    }
    spare.push_back(std::move(p));
  }
}

void RtpPeerConnectionImpl::remoteOfferReceived(Track* track) {
  cb->remoteOfferReceived(track);
}

void RtpPeerConnectionImpl::trackRemoved(Track* track) {
  cb->trackRemoved(track);
}

void RtpPeerConnectionImpl::remoteStreamChanged(Track* track) {
  cb->remoteStreamChanged(track);
}

bool RtpPeerConnectionImpl::handleTimeout(plat::Timer* timer) {
  if (timer == &queueTimer) {
    flushQueue();
  } else if (timer == &negotiationTimer) {
    // Failures stay here: from a timer they would leave the event loop,
    // which serves every other connection too. A failure to write belongs
    // to the RFB connection, which sees it on its own stream.
    std::string offer;
    try {
      offer = takeLocalOffer();
    } catch (plat::Exception& e) {
      vlog.status("Error making SDP media stream Offer: %s", fullText(e).c_str());
      return false;
    }
    try {
      cb->sendOffer(offer.c_str());
    } catch (plat::Exception& e) {
      vlog.status("Error sending SDP media stream Offer: %s", fullText(e).c_str());
    }
  }
  return false;
}

}  // namespace rtp
