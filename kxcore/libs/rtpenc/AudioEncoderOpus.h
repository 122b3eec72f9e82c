#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aud/AudioConverter.h"
#include "aud/AudioFormat.h"
#include "plat/Exception.h"
#include "rtp/AudioEncoder.h"
#include "rtp/AudioEncoderFactory.h"

struct OpusEncoder;

namespace plat {
class EnumParameter;
class IntParameter;
}  // namespace plat

namespace rtp {

// A failed call into the Opus library: "call: library text (code)".
class OpusException : public plat::Exception {
 public:
  OpusException(const char* call, int code) noexcept;
  int errorCode() const noexcept { return code_; }

 private:
  int code_;
};

// Opus as SDP describes it: always 48000 Hz with 2 channels, whatever the
// encoder itself runs at.
class AudioCodecInfoOpus : public AudioCodecInfo {
 public:
  static constexpr int kClockRate = 48000;

  const char* getName() const override { return "opus"; }
  void addOffer(SdpMedia& media, int& nextPayloadType,
                const aud::AudioFormat* capture) const override;
  void addAnswer(const MediaFormat& remote, SdpMedia& media, int& nextPayloadType) const override;
  bool match(const MediaFormat& remote, MediaFormat* out, const aud::AudioFormat* capture,
             bool* good) const override;

  // The format parameters this side gives, with the capture's when given.
  static std::string formatParams(const aud::AudioFormat* capture);
  // Whether _OpusEnable lets Opus carry this capture.
  static bool suits(const aud::AudioFormat& capture);
  // The smallest rate Opus runs at that is not below rate (48000 above).
  static int encoderRate(int rate);

  static plat::IntParameter& complexityParam();
  static plat::IntParameter& bitrateParam();
  static plat::EnumParameter& enableParam();
};

// Encodes into Opus payloads. The encoder runs at the capture's rate rounded
// up to one of Opus's, mono or stereo; RTP time counts at 48 kHz. After two
// seconds of digital silence payloads stop, and the first with sound again
// carries the marker bit.
class AudioEncoderOpus : public AudioEncoder {
 public:
  // format: clock rate 48000. Raises OpusException when libopus refuses.
  AudioEncoderOpus(Callback& cb, const MediaFormat& format, const aud::AudioFormat& capture);
  ~AudioEncoderOpus() override;

  void encode(const void* data, int frames, uint64_t captureTime, int maxPayload) override;
  void setLossRate(float rate) override;

  const aud::AudioFormat& encFormat() const { return encFormat_; }
  // What the Opus state holds now, read back from the library: the expected
  // packet loss in percent and the signal type (OPUS_AUTO, OPUS_SIGNAL_VOICE).
  int packetLossPercent();
  int signalType();
  // The longest Opus frame (in encFormat frames) whose payload fits
  // maxPayload at the encoder's current bitrate.
  int maxFrameTicks(int maxPayload);
  // The longest Opus frame size at rate that is not above ticks; the
  // shortest (2.5 ms) when ticks is smaller.
  static int frameFloor(int rate, int ticks);

 private:
  void ctl(const char* name, int result);

  aud::AudioFormat encFormat_;
  aud::AudioConverter converter_;
  OpusEncoder* state_ = nullptr;  // owned
  std::vector<uint8_t> pending_;  // converted frames not yet encoded
  int bufTicks_ = 0;              // frames in pending_
  bool started_ = false;          // false until the first block
  uint64_t expectedCaptureTime_ = 0;
  uint64_t rtpTime_ = 0;      // at 48 kHz
  uint64_t silentTicks_ = 0;  // encFormat frames of silence up to now
  std::vector<uint8_t> output_;
};

class AudioEncoderFactoryOpus : public AudioEncoderFactory, public AudioCodecInfoOpus {
 public:
  static AudioEncoderFactoryOpus& instance();

  const char* getName() const override { return AudioCodecInfoOpus::getName(); }
  const AudioCodecInfo& getCodecInfo() const override { return *this; }
  std::unique_ptr<AudioEncoder> createEncoder(AudioEncoder::Callback& cb, const MediaFormat& format,
                                              const aud::AudioFormat& capture) const override;

 private:
  AudioEncoderFactoryOpus() = default;
};

}  // namespace rtp
