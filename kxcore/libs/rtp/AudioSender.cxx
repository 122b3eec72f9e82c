#include "rtp/AudioSender.h"

#include <strings.h>

#include <algorithm>
#include <climits>

#include "aud/AudioFormat.h"
#include "io/Dgram.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/AudioPacketizerImpl.h"
#include "rtp/AudioPacketizerThreaded.h"
#include "rtp/DebugLog.h"
#include "rtp/RtpWriter.h"
#include "rtp/SdpMedia.h"
#include "rtp/Track.h"

namespace rtp {

namespace {

plat::LogSrc vlog("AudioSender");

plat::StringParameter packetizerType("_AudioPacketizerType", "", "Threaded", true);
plat::IntParameter packetizerThreadsMax("_AudioPacketizerThreadsMax", "", 1, true, nullptr, 0,
                                        INT_MAX);

// Threaded packetizers alive; main thread only.
int gThreaded = 0;

constexpr int64_t kLossReportInterval = 50000000;  // 5 s in 100-ns units
constexpr uint32_t kLossReportPackets = 100;

}  // namespace

int AudioSender::threadedCount() { return gThreaded; }

AudioSender::AudioSender(Track* track, aud::AudioSource* source)
    : track_(track), source_(source), lastLossReport_(plat::TimerClock::mono()) {
  AudioPacketizer::Callback& callback = *this;
  const plat::String type = packetizerType.getTypedValue();
  const bool wantThread = !type.isNull() && strcasecmp(type.get(), "Threaded") == 0;
  if (wantThread && gThreaded < packetizerThreadsMax.getTypedValue()) {
    packetizer_ = std::make_unique<AudioPacketizerThreaded>(callback, *source_, payloadLimit(),
                                                            track_->peerName());
    threaded_ = true;
    gThreaded++;
  } else {
    packetizer_ = std::make_unique<AudioPacketizerImpl>(callback, *source_, payloadLimit(),
                                                        track_->peerName());
  }
  PLAT_ASSERT(packetizer_->getFormat().isValid());
  constructed_ = true;
}

AudioSender::~AudioSender() {
  vlog.debug("Sent %llu packets, %llu bytes", (unsigned long long)packetsSent_,
             (unsigned long long)bytesSent_);
  if (threaded_) gThreaded--;
  packetizer_.reset();
}

int AudioSender::payloadLimit() const {
  // Packets are at most 1500 bytes, whatever the path allows.
  return std::min(track_->maxPayload(), RtpPacket::kCapacity - RtpWriter::kHeaderSize);
}

// ---- Negotiation

void AudioSender::addOffer(SdpMedia& media, int& nextPayloadType) {
  AudioEncoderMgr& mgr = AudioEncoderMgr::instance();
  // A process without encoders offers nothing.
  if (!mgr.haveFactories()) return;
  mgr.addOffer(media, nextPayloadType, &packetizer_->getFormat());
}

void AudioSender::addAnswer(const MediaFormat& remote, SdpMedia& media, int& nextPayloadType) {
  AudioEncoderMgr::instance().addAnswer(remote, media, nextPayloadType);
}

bool AudioSender::matchFormat(const MediaFormat& remote, MediaFormat& local) {
  if (!aud::AudioFormat::isStandardRate(remote.clockRate)) return false;
  local = remote;
  bool good = false;
  if (!AudioEncoderMgr::instance().match(remote, &local, &packetizer_->getFormat(), &good))
    return false;
  if (good) goodMatch_ = true;
  return true;
}

void AudioSender::selectFormats(const std::vector<MediaFormat>& remoteFormats,
                                std::vector<MediaFormat>& answerFormats,
                                std::vector<MediaFormat>& acceptedFormats) {
  goodMatch_ = false;
  Sender::selectFormats(remoteFormats, answerFormats, acceptedFormats);
  // Formats that suit the capture come with an offer of this side.
  if (!goodMatch_) track_->requestRenegotiation(true);
}

void AudioSender::chooseFormat() {
  const SdpMedia& media = track_->description();
  AudioEncoderMgr& mgr = AudioEncoderMgr::instance();
  std::optional<MediaFormat> chosen;
  try {
    chosen = mgr.findGoodFormat(media, packetizer_->getFormat());
  } catch (const plat::Exception& e) {
    // The peer's answer may name codecs this side never offered.
    vlog.status("%s", e.what());
  }
  if (!chosen) {
    // The first format an encoder can make, suitable or not.
    for (const MediaFormat& f : media.formats) {
      if (!mgr.match(f, nullptr, nullptr, nullptr)) continue;
      vlog.status("No media format with good match: using first format");
      chosen = f;
      break;
    }
  }
  if (!chosen) {
    vlog.status("No usable audio format");
    format_ = MediaFormat{-1, -1, {}, {}, {}};
    return;
  }
  format_ = *chosen;
  vlog.status("Using format %d %s", format_.payloadType,
              format_.encodingName ? format_.encodingName->c_str() : "");
  packetizer_->setMediaFormat(format_);
}

void AudioSender::descriptionChanged() {
  const uint32_t s = track_->ssrc();
  // Only a track that sends needs a format; the description of one that
  // does not may list formats nobody can encode.
  if ((track_->flags() & Track::flagSend) && !track_->description().formats.empty())
    chooseFormat();
  packetizer_->updateDesc(s);
  if (s != ssrc_) {
    ssrc_ = s;
    packetsForSsrc_ = bytesForSsrc_ = 0;
    lastAckLost_ = 0;
  }
  updateSending();
}

void AudioSender::pauseStateChanged() { updateSending(); }

void AudioSender::updateSending() {
  // Nothing is in flight: a pause completes at once.
  if (track_->pauseState() == Track::pausing) track_->completePause(lastSeq_);
  const bool shouldSend = !ended_ && format_.payloadType >= 0 &&
                          (track_->flags() & Track::flagSend) &&
                          track_->pauseState() == Track::playing;
  if (shouldSend == sending_) return;
  sending_ = shouldSend;
  packetizer_->pauseCapture(!shouldSend);
}

// ---- Packets

void AudioSender::formatChanged() {
  if (!constructed_) return;
  // The capture stays paused until a negotiation for the new format.
  sending_ = false;
  track_->requestRenegotiation(true);
}

int AudioSender::packetsReady(RtpPacketList& packets) {
  packetizer_->setMaxPayload(payloadLimit());
  if (!sending_ || packets.empty()) return 0;
  int size = 0;
  for (const RtpPacket& p : packets) {
    sendPacket(p);
    size += p.length();
  }
  debugLog(track_->debugObject(), 2, "%zu audio packets, seq %u to %u, %d bytes", packets.size(),
           packets.front().seq, packets.back().seq, size);
  packetsSent_ += packets.size();
  bytesSent_ += uint64_t(size);
  return int(packets.size());
}

bool AudioSender::sendPacket(const RtpPacket& packet) {
  try {
    io::Dgram* dgram = track_->dgram();
    if (!dgram) throw plat::Exception("no media channel");
    io::DgramBuf buf{packet.length(), packet.data()};
    dgram->send(1, &buf);
  } catch (const plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    if (lastSendError_ != text) {
      vlog.status("Error sending RTP packet: %s", text);
      lastSendError_ = text;
    }
    return false;
  }
  lastSeq_ = packet.seq;
  packetsForSsrc_++;
  bytesForSsrc_ += uint64_t(packet.length());
  return true;
}

void AudioSender::packetizerFailed(const char* message) {
  vlog.error("SSRC %u: audio ended: %s", ssrc_, message);
  ended_ = true;
  sending_ = false;
  packetizer_->pauseCapture(true);
}

// ---- Reports

void AudioSender::ack(int64_t now, int64_t latency, uint32_t highestSeq, int32_t cumulativeLost) {
  ackPackets_ += highestSeq - lastAckSeq_;
  ackLost_ += uint32_t(cumulativeLost) - uint32_t(lastAckLost_);
  if (ackPackets_ > kLossReportPackets && now - lastLossReport_ > kLossReportInterval) {
    // Duplicates make the cumulative loss fall: a negative share is none.
    const float rate = float(int32_t(ackLost_)) / float(ackPackets_);
    packetizer_->setLossRate(std::clamp(rate, 0.0f, 1.0f));
    ackPackets_ = ackLost_ = 0;
    lastLossReport_ = now;
  }
  lastAckSeq_ = highestSeq;
  lastAckLost_ = cumulativeLost;
  debugLog(track_->debugObject(), 2, "Ack, latency %lld, highest seq %u, lost %d",
           (long long)latency, highestSeq, cumulativeLost);
}

bool AudioSender::senderInfo(int& clockRate, uint32_t& packets, uint32_t& octets) {
  // No format yet: no clock to give the report's RTP time.
  if (format_.clockRate <= 0) return false;
  clockRate = format_.clockRate;
  packets = uint32_t(packetsForSsrc_);
  octets = uint32_t(bytesForSsrc_);
  return true;
}

}  // namespace rtp
