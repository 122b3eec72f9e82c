#pragma once

#include <cstdint>
#include <memory>

#include "aud/AudioConverter.h"
#include "aud/AudioFormat.h"
#include "rtp/AudioEncoder.h"
#include "rtp/AudioEncoderFactory.h"

namespace rtp {

// Linear PCM in network byte order ("L16", "L24") as SDP describes it: the
// channel count in the encoding parameters (absent for one), 1 to 6.
class AudioCodecInfoPcm : public AudioCodecInfo {
 public:
  // depth: 16 or 24.
  explicit AudioCodecInfoPcm(int depth);

  int depth() const { return depth_; }

  const char* getName() const override { return name_; }
  void addOffer(SdpMedia& media, int& nextPayloadType,
                const aud::AudioFormat* capture) const override;
  void addAnswer(const MediaFormat& remote, SdpMedia& media, int& nextPayloadType) const override;
  bool match(const MediaFormat& remote, MediaFormat* out, const aud::AudioFormat* capture,
             bool* good) const override;

 private:
  int depth_;
  char name_[8];  // "L16", "L24"
};

// Cuts converted samples into payloads of whole frames. One silent payload
// follows sound, further silence is not sent, and the first payload with
// sound after silence (or after a discontinuity) carries the marker bit.
class AudioEncoderPcm : public AudioEncoder {
 public:
  // Raises "Invalid channel count" (type "BadAudioChannels") when
  // format's encoding parameters are not a count from 1 to 6, and
  // "Unsupported PCM clock rate %d" (type "BadAudioFormat") for a clock rate
  // that is not a standard sample rate.
  AudioEncoderPcm(Callback& cb, const MediaFormat& format, const aud::AudioFormat& capture,
                  int depth);

  // maxPayload must hold at least one frame.
  void encode(const void* data, int frames, uint64_t captureTime, int maxPayload) override;
  // Linear PCM has nothing to trade for loss.
  void setLossRate(float) override {}

  const aud::AudioFormat& targetFormat() const { return target_; }

 private:
  aud::AudioFormat target_;
  aud::AudioConverter converter_;
  bool started_ = false;  // false until the first block
  uint64_t expectedCaptureTime_ = 0;
  uint64_t rtpTime_ = 0;  // at the clock rate
  bool prevSilent_ = true;
};

class AudioEncoderFactoryPcm : public AudioEncoderFactory, public AudioCodecInfoPcm {
 public:
  static AudioEncoderFactoryPcm& l16();
  static AudioEncoderFactoryPcm& l24();

  const char* getName() const override { return AudioCodecInfoPcm::getName(); }
  const AudioCodecInfo& getCodecInfo() const override { return *this; }
  std::unique_ptr<AudioEncoder> createEncoder(AudioEncoder::Callback& cb, const MediaFormat& format,
                                              const aud::AudioFormat& capture) const override;

 private:
  explicit AudioEncoderFactoryPcm(int depth) : AudioCodecInfoPcm(depth) {}
};

}  // namespace rtp
