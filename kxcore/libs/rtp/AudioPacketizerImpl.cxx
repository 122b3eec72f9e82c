#include "rtp/AudioPacketizerImpl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ThreadSafeParamGetter.h"
#include "plat/Time.h"
#include "rdr/PseudoRandomStream.h"
#include "rtp/AudioEncoderFactory.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/RtpWriter.h"
#include "rtp/rtpMessages.h"

namespace rtp {

namespace {

plat::LogSrc vlog("AudioPacketizerImpl");

const int kRegistered = registerMessages();

plat::IntParameter captureTarget(
    "_AudioCaptureTarget",
    "The duration in milliseconds of audio data to buffer before transmitting.", 10, true, nullptr,
    1, 1000);
plat::IntParameter captureMax("_AudioCaptureMax",
                              "The maximum duration in milliseconds of audio data to be buffered",
                              500, true, nullptr, 1, 1000);
plat::BoolParameter captureMeter("_AudioCaptureMeter", "", false, true);
// The pipeline runs on packetizer threads.
plat::ThreadSafeParamGetter<int> captureTargetGetter(captureTarget);
plat::ThreadSafeParamGetter<int> captureMaxGetter(captureMax);
plat::ThreadSafeParamGetter<bool> captureMeterGetter(captureMeter);

constexpr size_t kMinScratch = 1000;
// Every payload must fit a packet; the smallest keeps at least one frame
// of any PCM format (6 channels of 24 bits).
constexpr int kMaxPayload = RtpPacket::kCapacity - RtpWriter::kHeaderSize;
constexpr int kMinPayload = 100;

int clampPayload(int bytes) { return std::clamp(bytes, kMinPayload, kMaxPayload); }

uint32_t randomOffset(const void* self) {
  rdr::PseudoRandomStream random(uint64_t(plat::monoTime()) ^ uint64_t(uintptr_t(self)));
  return random.readU32();
}

std::string streamNameFor(const char* peerAddress) {
  plat::String name;
  loc::FormatArg address(peerAddress ? peerAddress : "");
  loc::format(name, loc::translate("rtp_remote_capture_for", __FILE__, __LINE__, true), &address);
  return name.isNull() ? std::string() : std::string(name.get());
}

}  // namespace

AudioPacketizerImpl::AudioPacketizerImpl(AudioPacketizer::Callback& callback,
                                         aud::AudioSource& source, int maxPayload,
                                         const char* peerAddress)
    : callback_(callback),
      tsOffset_(randomOffset(this)),
      maxPayload_(clampPayload(maxPayload)),
      retryer_(source, *this, captureTargetGetter.get(), captureMaxGetter.get(),
               streamNameFor(peerAddress).c_str()) {}

AudioPacketizerImpl::~AudioPacketizerImpl() = default;

void AudioPacketizerImpl::pauseCapture(bool paused) {
  if (ended_ && !paused) return;
  retryer_.setPaused(paused);
  if (!paused) fadeInPending_ = true;
}

void AudioPacketizerImpl::updateDesc(uint32_t ssrc) { ssrc_ = ssrc; }

void AudioPacketizerImpl::setMediaFormat(const MediaFormat& format) {
  mediaFormat_.payloadType = format.payloadType;
  mediaFormat_.clockRate = format.clockRate;
  if (mediaFormat_.encodingName != format.encodingName)
    mediaFormat_.encodingName = format.encodingName;
  if (mediaFormat_.encodingParams != format.encodingParams)
    mediaFormat_.encodingParams = format.encodingParams;
  if (mediaFormat_.fmtp != format.fmtp) mediaFormat_.fmtp = format.fmtp;
  encoder_.reset();
}

void AudioPacketizerImpl::setMaxPayload(int bytes) { maxPayload_ = clampPayload(bytes); }

void AudioPacketizerImpl::setLossRate(float rate) {
  lossRate_ = rate;
  vlog.debug("Loss rate %.3f", double(rate));
  if (!encoder_) return;
  try {
    encoder_->setLossRate(rate);
  } catch (const plat::Exception& e) {
    vlog.error("Error setting loss rate: %s", e.what());
  }
}

void AudioPacketizerImpl::formatChanged(const aud::AudioFormat& format) {
  if (format == captureFormat_) return;
  captureFormat_ = format;
  encoder_.reset();
  callback_.formatChanged();
}

void AudioPacketizerImpl::makeEncoder() {
  const AudioEncoderFactory& factory =
      AudioEncoderMgr::instance().getFactory(mediaFormat_.encodingName);
  encoder_ = factory.createEncoder(*this, mediaFormat_, captureFormat_);
  encoder_->setLossRate(lossRate_);
  vlog.debug("Encoder %s payload type %d",
             mediaFormat_.encodingName ? mediaFormat_.encodingName->c_str() : "(none)",
             mediaFormat_.payloadType);
}

void AudioPacketizerImpl::captureData(const void* data, int frames, uint64_t captureTime) {
  // Without an SSRC nothing is sent; the fade-in waits for the first block
  // that is.
  if (ended_ || ssrc_ == 0 || frames <= 0) return;
  try {
    if (!encoder_) makeEncoder();
    const void* block = data;
    if (fadeInPending_) {
      const size_t bytes = size_t(frames) * size_t(captureFormat_.frameSize());
      if (scratch_.size() < bytes) scratch_.resize(std::max(bytes, kMinScratch));
      std::memcpy(scratch_.data(), data, bytes);
      captureFormat_.fadeIn(scratch_.data(), frames);
      fadeInPending_ = false;
      block = scratch_.data();
    }
    if (captureMeterGetter.get()) captureFormat_.printMeter(block, frames);
    encoder_->encode(block, frames, captureTime, maxPayload_);
    callback_.packetsReady(packets_);
    packets_.clear();
    overflowLogged_ = false;
  } catch (const plat::Exception& e) {
    vlog.error("Error packetizing: %s", e.what());
  }
  if (ended_) end();
}

uint16_t AudioPacketizerImpl::packetReady(bool marker, uint64_t rtpTime, int size,
                                          const uint8_t* payload) {
  const uint32_t seq = nextSeq_++;
  if (ended_) return uint16_t(seq);
  packets_.emplace_back(seq);
  RtpPacket& p = packets_.back();
  try {
    RtpWriter w(p.data(), RtpPacket::kCapacity);
    w.writePacket(marker, uint8_t(mediaFormat_.payloadType), uint16_t(seq),
                  uint32_t(rtpTime) - tsOffset_, ssrc_, payload, size);
    p.setLength(int(w.length()));
  } catch (const plat::Exception& e) {
    vlog.error("Error queueing packet: %s", e.what());
    packets_.pop_back();
    // Told once the block is done; the encoder is still at work.
    ended_ = true;
    failure_ = e.what();
    return uint16_t(seq);
  }
  queueLimit();
  return uint16_t(seq);
}

void AudioPacketizerImpl::queueLimit() {
  if (packets_.size() <= kMaxPendingPackets) return;
  const size_t drop = packets_.size() - kMaxPendingPackets;
  packets_.erase(packets_.begin(), packets_.begin() + std::ptrdiff_t(drop));
  dropped_ += drop;
  if (!overflowLogged_) {
    overflowLogged_ = true;
    vlog.error("Packets are not being delivered: dropping the oldest");
  }
}

void AudioPacketizerImpl::end() {
  if (failure_.empty()) return;
  const std::string message = std::move(failure_);
  failure_.clear();
  packets_.clear();
  encoder_.reset();
  retryer_.setPaused(true);
  callback_.packetizerFailed(message.c_str());
}

}  // namespace rtp
