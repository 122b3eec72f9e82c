/*
 * Describes Opus in SDP and turns blocks of captured audio into Opus payloads stamped in 48 kHz
 * RTP time. AudioCodecInfoOpus writes offers and answers and judges a peer's format; the factory
 * then makes an AudioEncoderOpus for that format and the capture. Its encode() converts a block to
 * float at an Opus rate, appends it to what earlier blocks left over, cuts legal Opus frames from
 * the front and hands the payloads to the callback. The converter, the library state and the
 * pending buffer carry over between blocks, so a jump in capture time restarts them all.
 */
#include "rtpenc/AudioEncoderOpus.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "plat/ConfigParameter.h"
#include "plat/ThreadSafeParamGetter.h"
#include "rtp/SdpMedia.h"

namespace rtp {

namespace {

// Complexity and bitrate are read when an encoder is constructed, so a change reaches encoders
// made later and not those already running.
plat::IntParameter opusComplexity(
    "_OpusComplexity",
    "The Opus encoder's computational complexity, with 10 representing the highest complexity", 7,
    false, nullptr, 0, 10);
plat::IntParameter opusBitrate(
    "_OpusBitrate",
    "The Opus encoder's target bitrate in bits/s, or 0 to pick a transparent-quality bitrate "
    "automatically",
    0, false, nullptr, 0, 510000);
// The order must agree with the constants below, because suits() compares the parameter's value
// with them. "Always" has no constant: it is what remains once the other two are ruled out.
const char* const kEnableOptions[] = {"Never", "IfStereoOrMono", "Always", nullptr};
constexpr int kEnableNever = 0;
constexpr int kEnableIfStereoOrMono = 1;
plat::EnumParameter opusEnable(
    "_OpusEnable",
    "Offer to encode audio using Opus (Never | IfStereoOrMono | Always); the default is not to "
    "offer Opus for surround sound to avoid downmixing",
    "IfStereoOrMono", kEnableOptions);
// Encoders are made on the packetizer threads.
plat::ThreadSafeParamGetter<int> complexityGetter(opusComplexity);
// Both getters must stay below the parameters they take: objects at namespace scope in one file
// are initialised in order of definition.
plat::ThreadSafeParamGetter<int> bitrateGetter(opusBitrate);

// Must stay in rising order, since encoderRate() returns the first entry that is not too small.
const int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
// 2.5, 5, 10, 20, 40 and 60 ms at 48 kHz.
const int kFrameSizes48k[] = {120, 240, 480, 960, 1920, 2880};

constexpr const char* kBaseParams = "stereo=1;useinbandfec=1;usedtx=1";

// a * b / c without overflow, saturating at the largest value.
uint64_t scaleTime(uint64_t a, uint64_t b, uint64_t c) {
  // The product of two 64-bit values fits in 128 bits, so just the quotient can be too large. c
  // must not be zero.
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  if (q > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(q);
}

}  // namespace

OpusException::OpusException(const char* call, int code) noexcept
    : Exception(plat::kFmt, "%s: %s (%d)", call, opus_strerror(code), code), code_(code) {
  setType("OpusException");
}

plat::IntParameter& AudioCodecInfoOpus::complexityParam() {
  return opusComplexity;
}
plat::IntParameter& AudioCodecInfoOpus::bitrateParam() {
  return opusBitrate;
}
plat::EnumParameter& AudioCodecInfoOpus::enableParam() {
  return opusEnable;
}

// 11000 gives 12000, 44100 gives 48000, and 96000 falls through the loop to 48000.
int AudioCodecInfoOpus::encoderRate(int rate) {
  for (int r : kOpusRates)
    if (r >= rate) return r;
  return kClockRate;
}

bool AudioCodecInfoOpus::suits(const aud::AudioFormat& capture) {
  int enable = opusEnable.getValue();
  if (enable == kEnableNever) return false;
  if (enable == kEnableIfStereoOrMono) return capture.channels <= 2;
  return true;
}

std::string AudioCodecInfoOpus::formatParams(const aud::AudioFormat* capture) {
  std::string params = kBaseParams;
  if (capture) {
    char extra[80];
    // The rate has been through encoderRate(), so it has at most five digits and the text of 42
    // characters fits the buffer.
    snprintf(extra, sizeof(extra), ";sprop-stereo=%d;sprop-maxcapturerate=%d",
             capture->channels > 1 ? 1 : 0, encoderRate(capture->sampleRate));
    params += extra;
  }
  return params;
}

void AudioCodecInfoOpus::addOffer(SdpMedia& media, int& nextPayloadType,
                                  const aud::AudioFormat* capture) const {
  // Opus is offered whatever the parameter says; a capture that does not suit it merely goes
  // undescribed, without the sprop values.
  const aud::AudioFormat* described = capture && suits(*capture) ? capture : nullptr;
  media.formats.push_back(
      MediaFormat{nextPayloadType++, kClockRate, getName(), "2", formatParams(described)});
}

void AudioCodecInfoOpus::addAnswer(const MediaFormat& remote, SdpMedia& media,
                                   int& nextPayloadType) const {
  // The rate, name and channel count echo the peer, while the payload number and the format
  // parameters are this side's own.
  media.formats.push_back(MediaFormat{nextPayloadType++, remote.clockRate, remote.encodingName,
                                      remote.encodingParams, std::string(kBaseParams)});
}

// The result tells whether the peer's format is usable, and good whether it suits the capture. On
// a refusal neither output is touched, and without a capture good keeps the caller's value, so
// callers should set it first.
bool AudioCodecInfoOpus::match(const MediaFormat& remote, MediaFormat* out,
                               const aud::AudioFormat* capture, bool* good) const {
  if (remote.encodingParams != "2" || remote.clockRate != kClockRate) return false;
  if (out) out->fmtp = formatParams(capture);
  if (capture && good) *good = suits(*capture);
  return true;
}

AudioEncoderOpus::AudioEncoderOpus(Callback& cb, const MediaFormat& format,
                                   const aud::AudioFormat& capture)
    : AudioEncoder(cb, format, capture),
      encFormat_([&] {
        // encFormat_ must stay declared before converter_ in the class: members are built in
        // declaration order, and converter_ is constructed from it.
        aud::AudioFormat f;
        f.sampleRate = AudioCodecInfoOpus::encoderRate(capture.sampleRate);
        f.setStandardLayout(capture.channels < 2 ? 1 : 2);
        f.depth = 32;
        f.coding = aud::kFloatNative;
        return f;
      }()),
      converter_(capture, encFormat_) {
  PLAT_ASSERT(format.clockRate == AudioCodecInfoOpus::kClockRate);
  int err = OPUS_OK;
  state_ =
      opus_encoder_create(encFormat_.sampleRate, encFormat_.channels, OPUS_APPLICATION_AUDIO, &err);
  // A null state with no error code is reported as a failed allocation, so the exception never
  // carries OPUS_OK.
  if (!state_ || err != OPUS_OK) {
    if (state_) opus_encoder_destroy(state_);
    state_ = nullptr;
    throw OpusException("opus_encoder_create", err == OPUS_OK ? OPUS_ALLOC_FAIL : err);
  }
  // The destructor does not run for an object whose constructor throws, so the state has to be
  // freed here when a setting is refused.
  try {
    ctl("opus_encoder_ctl/OPUS_SET_INBAND_FEC", opus_encoder_ctl(state_, OPUS_SET_INBAND_FEC(1)));
    int lsbDepth = capture.depth == 32 ? 15 : capture.depth - 1;
    ctl("opus_encoder_ctl/OPUS_SET_LSB_DEPTH",
        opus_encoder_ctl(state_, OPUS_SET_LSB_DEPTH(lsbDepth)));
    ctl("opus_encoder_ctl/OPUS_SET_COMPLEXITY",
        opus_encoder_ctl(state_, OPUS_SET_COMPLEXITY(complexityGetter.get())));
    int bitrate = bitrateGetter.get();
    ctl("opus_encoder_ctl/OPUS_SET_BITRATE",
        opus_encoder_ctl(state_, OPUS_SET_BITRATE(bitrate == 0 ? OPUS_AUTO : bitrate)));
  } catch (...) {
    opus_encoder_destroy(state_);
    throw;
  }
}

AudioEncoderOpus::~AudioEncoderOpus() {
  opus_encoder_destroy(state_);
}

void AudioEncoderOpus::ctl(const char* name, int result) {
  if (result < 0) throw OpusException(name, result);
}

int AudioEncoderOpus::frameFloor(int rate, int ticks) {
  // Starting from the shortest size makes it the answer when nothing fits. At 16000 Hz the sizes
  // are 40, 80, 160, 320, 640 and 960, so 500 ticks give 320 and 10 ticks give 40.
  int best = rate * kFrameSizes48k[0] / 48000;
  for (int n : kFrameSizes48k) {
    int size = rate * n / 48000;
    if (size <= ticks) best = size;
  }
  return best;
}

// At 96000 bits/s, or 12000 bytes/s, a limit of 240 bytes lasts 48000 * 240 / 12000 = 960 ticks, a
// 20 ms frame at 48 kHz. A bitrate too low to make one byte per second sets no limit, which gives
// 60 ms.
int AudioEncoderOpus::maxFrameTicks(int maxPayload) {
  opus_int32 bitrate = 0;
  ctl("opus_encoder_ctl/OPUS_GET_BITRATE", opus_encoder_ctl(state_, OPUS_GET_BITRATE(&bitrate)));
  int64_t bytesPerSecond = bitrate / 8;
  // 64 bits: rate times a large payload limit passes 2^31.
  int64_t ticks = bytesPerSecond > 0 ? int64_t(encFormat_.sampleRate) * maxPayload / bytesPerSecond
                                     : std::numeric_limits<int>::max();
  return frameFloor(encFormat_.sampleRate,
                    int(std::min<int64_t>(ticks, std::numeric_limits<int>::max())));
}

void AudioEncoderOpus::setLossRate(float rate) {
  // Clamped as a float: a wild value must not reach an int conversion.
  float percent = std::isnan(rate) ? 0.0f : std::clamp(rate * 100.0f, 0.0f, 100.0f);
  // The fraction is cut off: a rate of 0.057 is passed on as 5 percent.
  ctl("opus_encoder_ctl/OPUS_SET_PACKET_LOSS_PERC",
      opus_encoder_ctl(state_, OPUS_SET_PACKET_LOSS_PERC(int(percent))));
  // Above 3 percent loss the encoder is steered towards its speech modes, the ones that can carry
  // in-band error correction. NaN fails the comparison and gets OPUS_AUTO.
  ctl("opus_encoder_ctl/OPUS_SET_SIGNAL",
      opus_encoder_ctl(state_, OPUS_SET_SIGNAL(rate > 0.03f ? OPUS_SIGNAL_VOICE : OPUS_AUTO)));
}

int AudioEncoderOpus::packetLossPercent() {
  opus_int32 value = 0;
  ctl("opus_encoder_ctl/OPUS_GET_PACKET_LOSS_PERC",
      opus_encoder_ctl(state_, OPUS_GET_PACKET_LOSS_PERC(&value)));
  return value;
}

int AudioEncoderOpus::signalType() {
  opus_int32 value = 0;
  ctl("opus_encoder_ctl/OPUS_GET_SIGNAL", opus_encoder_ctl(state_, OPUS_GET_SIGNAL(&value)));
  return value;
}

void AudioEncoderOpus::encode(const void* data, int frames, uint64_t captureTime, int maxPayload) {
  const uint64_t twoSeconds = uint64_t(encFormat_.sampleRate) * 2000 / 1000;
  // Times count capture frames: a block of 480 at 1000 must be followed by one at 1480. A gap or a
  // repeat drops the frames still pending, which belong to the old timeline.
  if (!started_ || captureTime != expectedCaptureTime_) {
    started_ = true;
    rtpTime_ = scaleTime(captureTime, AudioCodecInfoOpus::kClockRate, capture_.sampleRate);
    converter_.reset();
    bufTicks_ = 0;
    // A new stream counts as after long silence: it never starts with
    // silent payloads, and its first sound carries the marker bit.
    silentTicks_ = twoSeconds;
    ctl("opus_encoder_ctl/OPUS_RESET_STATE", opus_encoder_ctl(state_, OPUS_RESET_STATE));
  }
  expectedCaptureTime_ = captureTime + uint64_t(frames);

  int converted = 0;
  const void* block = converter_.convert(data, frames, converted);
  const size_t frameSize = size_t(encFormat_.frameSize());
  size_t have = size_t(bufTicks_) * frameSize;
  size_t need = have + size_t(converted) * frameSize;
  // Resizing keeps the leftover frames at the front, and the buffer does not shrink again.
  if (pending_.size() < std::max<size_t>(need, 1000)) pending_.resize(std::max<size_t>(need, 1000));
  if (converted > 0) std::memcpy(pending_.data() + have, block, size_t(converted) * frameSize);
  bufTicks_ += converted;
  // Never empty: libopus takes no null output, even for a limit it refuses.
  if (output_.size() < size_t(std::max(maxPayload, 1)))
    output_.resize(size_t(std::max(maxPayload, 1)));

  const int rate = encFormat_.sampleRate;
  const int maxTicks = maxFrameTicks(maxPayload);
  // Tails shorter than 10 ms wait for the next block, unless the payload limit itself forces
  // shorter frames. With maxTicks 960 at 48 kHz, 1500 pending frames are encoded as 960 and 480,
  // and 60 stay behind.
  const int minTicks = std::min(maxTicks, frameFloor(rate, rate * 10 / 1000));
  int i = 0;
  while (i < bufTicks_ && std::min(maxTicks, bufTicks_ - i) >= minTicks) {
    int n = frameFloor(rate, std::min(maxTicks, bufTicks_ - i));
    PLAT_ASSERT(n <= bufTicks_ - i);
    const float* pcm = reinterpret_cast<const float*>(pending_.data() + size_t(i) * frameSize);
    int size = opus_encode_float(state_, pcm, n, output_.data(), maxPayload);
    if (size < 0) {
      // The frames are dropped with the block, so failing blocks cannot
      // pile up in the pending buffer.
      bufTicks_ = 0;
      throw OpusException("opus_encode_float", size);
    }
    bool silent = encFormat_.isSilent(pcm, n);
    // Taken before this frame is counted, so the frame that completes the two seconds is still
    // sent and the next silent one is the first held back.
    bool afterSilence = silentTicks_ >= twoSeconds;
    if (!(silent && afterSilence))
      callback_.packetReady(!silent && afterSilence, rtpTime_, size, output_.data());
    // Advances for withheld frames too, so the timestamps show the gap. The division is exact
    // because each frame is a multiple of 2.5 ms: 320 ticks at 16000 Hz are 960.
    rtpTime_ += uint64_t(n) * AudioCodecInfoOpus::kClockRate / uint64_t(rate);
    silentTicks_ = silent ? silentTicks_ + uint64_t(n) : 0;
    i += n;
  }
  if (i > 0) {
    // The leftover may overlap its new place at the front, which rules out memcpy.
    std::memmove(pending_.data(), pending_.data() + size_t(i) * frameSize,
                 size_t(bufTicks_ - i) * frameSize);
    bufTicks_ -= i;
  }
}

AudioEncoderFactoryOpus& AudioEncoderFactoryOpus::instance() {
  static AudioEncoderFactoryOpus factory;
  return factory;
}

std::unique_ptr<AudioEncoder> AudioEncoderFactoryOpus::createEncoder(
    AudioEncoder::Callback& cb, const MediaFormat& format, const aud::AudioFormat& capture) const {
  return std::make_unique<AudioEncoderOpus>(cb, format, capture);
}

}  // namespace rtp
