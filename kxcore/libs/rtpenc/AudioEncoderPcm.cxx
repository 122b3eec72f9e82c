/*
 * Describes big-endian linear PCM in SDP and cuts captured audio into RTP payloads of that form.
 * One codec description serves each sample depth: it writes offers and answers and tells whether a
 * peer's format is usable and whether it equals the capture. The encoder converts each block to
 * the negotiated rate and channel count and sends the result at once, so no samples are buffered
 * here between calls. What carries over is the converter, the RTP time and whether the last run
 * was silent, and a jump in capture time resets them.
 */
#include "rtpenc/AudioEncoderPcm.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "plat/Exception.h"
#include "rtp/SdpMedia.h"

namespace rtp {

namespace {

class BadClockRate : public plat::Exception {
 public:
  explicit BadClockRate(int rate) noexcept
      : Exception(plat::kFmt, "Unsupported PCM clock rate %d", rate) {
    setType("BadAudioFormat");
  }
};

// Absent parameters mean one channel, the counterpart of channelParam(), which leaves a count of
// one out.
bool parseChannels(const std::optional<std::string>& params, int* channels) {
  if (!params) {
    *channels = 1;
    return true;
  }
  return aud::AudioFormat::parseChannels(params->c_str(), channels);
}

// Float captures are offered and matched as 16-bit.
int captureDepth(const aud::AudioFormat& capture) {
  return capture.coding == aud::kFloatNative ? 16 : capture.depth;
}

std::optional<std::string> channelParam(int channels) {
  if (channels == 1) return std::nullopt;
  return std::to_string(channels);
}

// The 128-bit product cannot overflow, and a quotient beyond 64 bits becomes the largest value. c
// must not be zero.
uint64_t scaleTime(uint64_t a, uint64_t b, uint64_t c) {
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  if (q > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(q);
}

}  // namespace

// The assertion also keeps the name to three characters, well inside name_.
AudioCodecInfoPcm::AudioCodecInfoPcm(int depth) : depth_(depth) {
  PLAT_ASSERT(depth == 16 || depth == 24);
  snprintf(name_, sizeof(name_), "L%d", depth);
}

void AudioCodecInfoPcm::addOffer(SdpMedia& media, int& nextPayloadType,
                                 const aud::AudioFormat* capture) const {
  // Skips an entry that is already listed. The return comes before nextPayloadType is raised, so a
  // duplicate uses up no payload number.
  auto add = [&](int rate, std::optional<std::string> params) {
    for (const MediaFormat& f : media.formats)
      if (f.encodingName == name_ && f.clockRate == rate && f.encodingParams == params) return;
    media.formats.push_back(MediaFormat{nextPayloadType++, rate, name_, params, std::nullopt});
  };
  if (capture && captureDepth(*capture) == depth_) {
    // Standardising may change the rate: a capture at 11000 Hz is offered as 11025.
    aud::AudioFormat s = capture->standardized();
    add(s.sampleRate, channelParam(s.channels));
  }
  // The fixed stereo and mono entries come with L16 alone, so L24 adds nothing unless the capture
  // has 24 bits.
  if (depth_ == 16) {
    add(48000, "2");
    add(48000, std::nullopt);
  }
}

void AudioCodecInfoPcm::addAnswer(const MediaFormat& remote, SdpMedia& media,
                                  int& nextPayloadType) const {
  media.formats.push_back(MediaFormat{nextPayloadType++, remote.clockRate, remote.encodingName,
                                      remote.encodingParams, std::nullopt});
}

// A different rate or channel count leaves the format usable but not good; an unreadable count or
// another depth refuses it. The MediaFormat output is not filled in, and good is untouched without
// a capture.
bool AudioCodecInfoPcm::match(const MediaFormat& remote, MediaFormat*,
                              const aud::AudioFormat* capture, bool* good) const {
  int channels = 0;
  if (!parseChannels(remote.encodingParams, &channels)) return false;
  if (!capture) return true;
  if (captureDepth(*capture) != depth_) return false;
  if (good) {
    aud::AudioFormat s = capture->standardized();
    *good = channels == s.channels && remote.clockRate == s.sampleRate;
  }
  return true;
}

AudioEncoderPcm::AudioEncoderPcm(Callback& cb, const MediaFormat& format,
                                 const aud::AudioFormat& capture, int depth)
    : AudioEncoder(cb, format, capture),
      target_([&] {
        int channels = format.encodingParams
                           ? aud::AudioFormat::parseChannels(format.encodingParams->c_str())
                           : 1;
        // The clock rate is the peer's: refused here rather than left to the
        // converter's assertions.
        if (!aud::AudioFormat::isStandardRate(format.clockRate))
          throw BadClockRate(format.clockRate);
        aud::AudioFormat f;
        f.sampleRate = format.clockRate;
        f.setStandardLayout(channels);
        f.depth = depth;
        // The converter thus delivers network byte order, and encode() can pass its output on
        // without copying.
        f.coding = aud::kIntBigEndian;
        return f;
      }()),
      converter_(capture, target_) {}

void AudioEncoderPcm::encode(const void* data, int frames, uint64_t captureTime, int maxPayload) {
  if (!started_ || captureTime != expectedCaptureTime_) {
    started_ = true;
    rtpTime_ = scaleTime(captureTime, uint64_t(format_.clockRate), uint64_t(capture_.sampleRate));
    converter_.reset();
    // Counts as coming after silence, so leading silence is not sent and the first sound carries
    // the marker.
    prevSilent_ = true;
  }
  expectedCaptureTime_ = captureTime + uint64_t(frames);
  int n = 0;
  const uint8_t* samples = static_cast<const uint8_t*>(converter_.convert(data, frames, n));
  const int frameSize = target_.frameSize();
  // A stereo L16 frame takes 4 bytes, so a limit of 1200 holds 300 frames and a block of 480 goes
  // out as 300 and 180. With zero frames per payload the loop below would never advance.
  const int ticksPerPkt = maxPayload / frameSize;
  PLAT_ASSERT(ticksPerPkt > 0);
  for (int done = 0; done < n;) {
    int k = std::min(ticksPerPkt, n - done);
    const uint8_t* run = samples + size_t(done) * size_t(frameSize);
    bool silent = target_.isSilent(run, k);
    // For runs of sound, silence, silence, sound after a start, the first is sent with the marker,
    // the second without, the third is dropped and the fourth has the marker again.
    if (!silent || !prevSilent_) callback_.packetReady(prevSilent_, rtpTime_, k * frameSize, run);
    prevSilent_ = silent;
    // Counts dropped runs as well, so the time of the next payload includes the silence.
    rtpTime_ += uint64_t(k);
    done += k;
  }
}

// Each depth has its own factory object, because the name and depth are stored in it; the static
// is built on first use.
AudioEncoderFactoryPcm& AudioEncoderFactoryPcm::l16() {
  static AudioEncoderFactoryPcm factory(16);
  return factory;
}

AudioEncoderFactoryPcm& AudioEncoderFactoryPcm::l24() {
  static AudioEncoderFactoryPcm factory(24);
  return factory;
}

std::unique_ptr<AudioEncoder> AudioEncoderFactoryPcm::createEncoder(
    AudioEncoder::Callback& cb, const MediaFormat& format, const aud::AudioFormat& capture) const {
  return std::make_unique<AudioEncoderPcm>(cb, format, capture, depth());
}

}  // namespace rtp
