/*
 * Drives the Opus encoder with generated tones and silence and checks the payloads it hands to a
 * recording callback. feedTone and feedSilence push blocks through encode and advance the caller's
 * capture time by the frames sent, so successive calls form one unbroken stream unless a test
 * moves the time itself. The recorded payloads are then checked for marker, RTP time, size and
 * duration, or decoded by Decoder so that frequency and level can be compared with what went in.
 * The encoder keeps state between blocks, so the order of the feeding calls within a test matters.
 */
#include <gtest/gtest.h>
#include <opus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioTestSignal.h"
#include "ScopedParam.h"
#include "aud/AudioFormat.h"
#include "plat/Exception.h"
#include "rtpenc/AudioEncoderOpus.h"

namespace {

using rtpenctest::format;
using rtpenctest::Payload;
using rtpenctest::RecordingCallback;

const rtp::MediaFormat kOpus{111, 48000, "opus", "2", std::nullopt};
constexpr int kMaxPayload = 1188;

// Decodes payloads at 48 kHz stereo, as a viewer does.
class Decoder {
 public:
  // A constructor cannot use the ASSERT macros, so a failed creation is recorded as a test failure
  // and the test goes on.
  Decoder() {
    int err = 0;
    dec_ = opus_decoder_create(48000, 2, &err);
    EXPECT_EQ(err, OPUS_OK);
  }
  ~Decoder() { opus_decoder_destroy(dec_); }

  // The left channel of every payload, in order.
  std::vector<float> decodeLeft(const std::vector<Payload>& payloads) {
    std::vector<float> left;
    for (const Payload& p : payloads) {
      // 5760 samples a channel are 120 ms at 48 kHz, the most one Opus packet can hold. The same
      // decoder takes the payloads in turn because each frame builds on the state left by the ones
      // before. An error comes back negative, fails the check below and adds no samples.
      std::vector<float> pcm(5760 * 2);
      int n = opus_decode_float(dec_, p.bytes.data(), int(p.bytes.size()), pcm.data(), 5760, 0);
      EXPECT_GT(n, 0);
      // The decoder interleaves the two channels, so the left sample of frame 3 is pcm[6].
      for (int i = 0; i < n; i++)
        left.push_back(pcm[size_t(i) * 2]);
    }
    return left;
  }

 private:
  OpusDecoder* dec_ = nullptr;
};

// Feeds blocks of a tone of blockMs each, counting capture time in frames.
// The tone's phase counts from capture time phaseOrigin.
void feedTone(rtp::AudioEncoder& enc, const aud::AudioFormat& fmt, int blocks, int blockMs,
              double freq, double amplitude, uint64_t& captureTime, int maxPayload = kMaxPayload,
              uint64_t phaseOrigin = 0) {
  // Integer arithmetic: 44100 Hz and 10 ms give 441 frames. A rate and block length that do not
  // divide evenly would lose the fraction in each block.
  int frames = fmt.sampleRate * blockMs / 1000;
  for (int b = 0; b < blocks; b++) {
    // The origin is taken off before tone turns the frame number into a double. Near 2^60
    // neighbouring doubles are 256 apart, so without this the frames of a block would share a few
    // phases instead of forming a tone.
    std::vector<uint8_t> data =
        rtpenctest::tone(fmt, frames, freq, amplitude, captureTime - phaseOrigin);
    enc.encode(data.data(), frames, captureTime, maxPayload);
    captureTime += uint64_t(frames);
  }
}

void feedSilence(rtp::AudioEncoder& enc, const aud::AudioFormat& fmt, int blocks, int blockMs,
                 uint64_t& captureTime) {
  int frames = fmt.sampleRate * blockMs / 1000;
  // One silent block serves every call, since silence has no phase to carry on.
  std::vector<uint8_t> data = rtpenctest::silence(fmt, frames);
  for (int b = 0; b < blocks; b++) {
    enc.encode(data.data(), frames, captureTime, kMaxPayload);
    captureTime += uint64_t(frames);
  }
}

// Each payload's RTP time follows the previous one by its duration at 48 kHz.
void expectContiguousTimes(const std::vector<Payload>& payloads) {
  // Starts at the second payload, so a list of none or one passes. The ASSERT leaves only this
  // helper; the calling test runs on after a failure.
  for (size_t i = 1; i < payloads.size(); i++) {
    const Payload& p = payloads[i - 1];
    int n = opus_packet_get_nb_samples(p.bytes.data(), opus_int32(p.bytes.size()), 48000);
    ASSERT_EQ(payloads[i].rtpTime - p.rtpTime, uint64_t(n)) << "payload " << i;
  }
}

// Runs one second through the encoder for each capture format, then decodes it. The table also
// fixes the encoder's own format: 16000 Hz mono is kept, while 44100 and 32000 Hz are converted to
// 48000 and six channels become two. Whatever the encoder's rate, Decoder gives 48 kHz stereo, so
// the same measurements fit every case.
TEST(AudioEncoderOpus, ToneKeepsItsFrequencyAndLevel) {
  struct Case {
    const char* label;
    aud::AudioFormat capture;
    double freq;
    int encRate;
    int encChannels;
  } cases[] = {
      {"stereo 48000 16-bit", format(48000, 2), 1000, 48000, 2},
      {"stereo 44100 resampled", format(44100, 2), 997, 48000, 2},
      {"mono 16000", format(16000, 1), 440, 16000, 1},
      {"stereo 24-bit 32000", format(32000, 2, 24), 1500, 48000, 2},
      {"float 48000", format(48000, 2, 32, aud::kFloatNative), 600, 48000, 2},
      {"surround mixed to stereo", format(48000, 6), 800, 48000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingCallback cb;
    rtp::AudioEncoderOpus enc(cb, kOpus, c.capture);
    EXPECT_EQ(enc.encFormat().sampleRate, c.encRate);
    EXPECT_EQ(enc.encFormat().channels, c.encChannels);
    EXPECT_EQ(enc.encFormat().coding, aud::kFloatNative);
    uint64_t captureTime = 0;
    feedTone(enc, c.capture, 100, 10, c.freq, 0.5, captureTime);  // one second
    // Fewer than 100 payloads are allowed for 100 blocks, as a converted stream may hold some
    // sound back. Stopping here on a shortfall also keeps the iterator arithmetic on the decoded
    // samples within range.
    ASSERT_GE(cb.payloads.size(), 95u);
    EXPECT_TRUE(cb.payloads[0].marker);
    EXPECT_EQ(cb.payloads[0].rtpTime, 0u);
    for (size_t i = 1; i < cb.payloads.size(); i++)
      EXPECT_FALSE(cb.payloads[i].marker);
    for (const Payload& p : cb.payloads)
      EXPECT_LE(p.bytes.size(), size_t(kMaxPayload));
    expectContiguousTimes(cb.payloads);

    Decoder dec;
    std::vector<float> left = dec.decodeLeft(cb.payloads);
    // The codec's start-up and look-ahead are left out.
    std::vector<float> steady(left.begin() + 4800, left.end());
    // 4800 samples, 100 ms, have been dropped from the front; over half a second must be left for
    // the frequency and level to mean anything.
    ASSERT_GT(steady.size(), 24000u);
    EXPECT_NEAR(rtpenctest::crossingFrequency(steady, 48000), c.freq, c.freq * 0.01);
    // Mixing six channels into two keeps each side's level only roughly.
    double want = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rtpenctest::rms(steady), want, want * (c.capture.channels > 2 ? 0.5 : 0.1));
  }
}

// The stream starts at capture frame 80000, which is 240000 at 48 kHz. Each 10 ms block has 160
// captured frames but moves RTP time by 480, so the second payload is at 240480.
TEST(AudioEncoderOpus, RtpTimeCountsAt48kHzWhateverTheEncoderRate) {
  RecordingCallback cb;
  aud::AudioFormat mono16k = format(16000, 1);
  rtp::AudioEncoderOpus enc(cb, kOpus, mono16k);
  uint64_t captureTime = 16000 * 5;  // five seconds in
  feedTone(enc, mono16k, 10, 10, 440, 0.5, captureTime);
  ASSERT_EQ(cb.payloads.size(), 10u);
  for (size_t i = 0; i < cb.payloads.size(); i++)
    EXPECT_EQ(cb.payloads[i].rtpTime, 48000 * 5 + 480 * i);
}

// The counts are exact because each 10 ms block makes one payload: 100 of tone and 200 of silence
// give 300. The next sound is block 400, so its RTP time is 192000 although only 300 payloads went
// before it.
TEST(AudioEncoderOpus, SilenceStopsPayloadsAfterTwoSecondsAndSoundIsMarked) {
  RecordingCallback cb;
  aud::AudioFormat fmt = format(48000, 2);
  rtp::AudioEncoderOpus enc(cb, kOpus, fmt);
  uint64_t captureTime = 0;
  feedTone(enc, fmt, 100, 10, 1000, 0.5, captureTime);
  EXPECT_EQ(cb.payloads.size(), 100u);
  feedSilence(enc, fmt, 300, 10, captureTime);  // three seconds
  // The first two seconds of silence still go out, the third does not.
  ASSERT_EQ(cb.payloads.size(), 300u);
  for (size_t i = 1; i < cb.payloads.size(); i++)
    EXPECT_FALSE(cb.payloads[i].marker);
  feedTone(enc, fmt, 5, 10, 1000, 0.5, captureTime);
  ASSERT_EQ(cb.payloads.size(), 305u);
  EXPECT_TRUE(cb.payloads[300].marker);
  EXPECT_EQ(cb.payloads[300].rtpTime, 400u * 480);  // time ran on through the gap
  EXPECT_FALSE(cb.payloads[301].marker);
}

// The two seconds of silence that are sent after sound must not be granted before any sound was
// heard. A start of 48000 covers an encoder whose first capture time is not 0. Its first payload
// then carries 48000 + 9600 = 57600, as the 20 skipped blocks still count.
TEST(AudioEncoderOpus, StreamNeverStartsWithSilence) {
  // Whatever the first capture time, the first block starts a stream.
  for (uint64_t start : {uint64_t(0), uint64_t(48000)}) {
    SCOPED_TRACE(start);
    RecordingCallback cb;
    aud::AudioFormat fmt = format(48000, 2);
    rtp::AudioEncoderOpus enc(cb, kOpus, fmt);
    uint64_t captureTime = start;
    feedSilence(enc, fmt, 20, 10, captureTime);
    EXPECT_TRUE(cb.payloads.empty());
    feedTone(enc, fmt, 2, 10, 1000, 0.5, captureTime);
    ASSERT_EQ(cb.payloads.size(), 2u);
    EXPECT_TRUE(cb.payloads[0].marker);
    EXPECT_EQ(cb.payloads[0].rtpTime, start + 20 * 480);
  }
}

TEST(AudioEncoderOpus, DiscontinuityStartsAFreshStream) {
  // After a jump in capture time the payloads are those of a new encoder:
  // the codec's and the resampler's history are gone, and RTP time is the
  // capture time at 48 kHz, worked out beyond 64 bits.
  const uint64_t kMax = ~uint64_t(0);
  struct Case {
    const char* label;
    aud::AudioFormat capture;
    uint64_t jumpTo;
    uint64_t rtpTime;
  } cases[] = {
      {"resampled", format(44100, 2), uint64_t(1) << 60,
       uint64_t((unsigned __int128)(uint64_t(1) << 60) * 48000 / 44100)},
      {"mono at 16000", format(16000, 1), 16000 * 3600, 48000 * 3600},
      {"stereo at 48000", format(48000, 2), uint64_t(1) << 62, uint64_t(1) << 62},
      {"saturated", format(8000, 2), kMax / 2, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingCallback fresh;
    {
      rtp::AudioEncoderOpus enc(fresh, kOpus, c.capture);
      uint64_t t = c.jumpTo;
      feedTone(enc, c.capture, 30, 10, 440, 0.4, t, kMaxPayload, c.jumpTo);
    }
    RecordingCallback jumped;
    rtp::AudioEncoderOpus enc(jumped, kOpus, c.capture);
    uint64_t t = 0;
    // Leaves a different tone and level in the codec's state, so that anything surviving the jump
    // would change the bytes compared below.
    feedTone(enc, c.capture, 50, 10, 1000, 0.6, t);
    size_t before = jumped.payloads.size();
    t = c.jumpTo;
    feedTone(enc, c.capture, 30, 10, 440, 0.4, t, kMaxPayload, c.jumpTo);
    std::vector<Payload> after(jumped.payloads.begin() + long(before), jumped.payloads.end());
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(after[0].marker);
    EXPECT_EQ(after[0].rtpTime, c.rtpTime);
    // Compares marker, RTP time and encoded bytes of each payload, which is stricter than
    // comparing decoded sound. Both runs use the same phase origin and so get identical input.
    EXPECT_EQ(after, fresh.payloads);
  }
}

// The frame length comes from three limits: the block, 60 ms, and how long the payload limit lasts
// at the bitrate. At 128000 bit/s a millisecond takes 16 bytes, so 200 bytes last 12.5 ms and the
// next shorter Opus frame is 10 ms. A 40 ms block then makes four payloads.
TEST(AudioEncoderOpus, FramesFitThePayloadLimitAtTheBitrate) {
  struct Case {
    const char* bitrate;
    int maxPayload;
    int blockMs;
    int frameMs;  // every payload's duration, for whole blocks
  } cases[] = {
      {"0", 1188, 10, 10},      // automatic bitrate: a frame per 10 ms block
      {"0", 1188, 60, 60},      // a 60 ms block fits one payload
      {"0", 1188, 120, 60},     // never above 60 ms
      {"6000", 1188, 100, 60},  // 60 ms then 40 ms
      {"128000", 200, 40, 10},  // 200 bytes hold 12.5 ms at 128 kbit/s
      {"128000", 100, 20, 5},   // 100 bytes hold 6.25 ms: 5 ms frames
      {"510000", 100, 10, 2},   // 1.5 ms fits: the 2.5 ms frame is the shortest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bitrate) + " bit/s, " + std::to_string(c.maxPayload) + " bytes, " +
                 std::to_string(c.blockMs) + " ms blocks");
    zeltest::ScopedParam bitrate("_OpusBitrate", c.bitrate);
    ASSERT_TRUE(bitrate.ok());
    RecordingCallback cb;
    aud::AudioFormat fmt = format(48000, 2);
    rtp::AudioEncoderOpus enc(cb, kOpus, fmt);
    uint64_t t = 0;
    feedTone(enc, fmt, 3, c.blockMs, 1000, 0.5, t, c.maxPayload);
    ASSERT_FALSE(cb.payloads.empty());
    int total = 0;
    for (size_t i = 0; i < cb.payloads.size(); i++) {
      const Payload& p = cb.payloads[i];
      EXPECT_LE(p.bytes.size(), size_t(c.maxPayload));
      int n = opus_packet_get_nb_samples(p.bytes.data(), opus_int32(p.bytes.size()), 48000);
      total += n;
      // 100 ms blocks make two payloads each, so even ones hold 60 ms (2880 samples) and odd ones
      // the remaining 40 ms (1920).
      if (c.frameMs == 60 && c.blockMs == 100) {
        EXPECT_EQ(n, i % 2 == 0 ? 2880 : 1920) << "payload " << i;
      } else if (c.frameMs == 2) {
        EXPECT_EQ(n, 120) << "payload " << i;
      } else {
        EXPECT_EQ(n, 48 * c.frameMs) << "payload " << i;
      }
    }
    // No samples may be lost or added when blocks are split: three 40 ms blocks must total 5760.
    EXPECT_EQ(total, 3 * 48 * c.blockMs);
    expectContiguousTimes(cb.payloads);
  }
}

// Ticks are samples at the given rate, and the result is one of the Opus lengths 2.5, 5, 10, 20,
// 40 or 60 ms in the same unit. 479 at 48000 is just short of 10 ms and gives 5 ms, 240. Anything
// under 2.5 ms is raised to it, as 10 at 16000 gives 40, and anything over 60 ms is cut to 60.
TEST(AudioEncoderOpus, FrameFloorPicksTheLongestOpusFrame) {
  struct Case {
    int rate;
    int ticks;
    int frame;
  } cases[] = {
      {48000, 0, 120},   {48000, 119, 120},   {48000, 120, 120},   {48000, 479, 240},
      {48000, 480, 480}, {48000, 2879, 1920}, {48000, 2880, 2880}, {48000, 100000, 2880},
      {16000, 160, 160}, {16000, 159, 80},    {16000, 10, 40},     {8000, 480, 480},
      {12000, 719, 480}, {24000, 1440, 1440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.ticks));
    EXPECT_EQ(rtp::AudioEncoderOpus::frameFloor(c.rate, c.ticks), c.frame);
  }
}

// 0.03 and 0.031 both report 3 percent, yet only the second selects the voice signal, so that
// choice depends on the rate itself and not on the whole percentage. 1e30 does not fit an int and
// must be limited before it is converted. One encoder takes all the cases in turn, so the settings
// are also seen to go back down.
TEST(AudioEncoderOpus, LossRateReachesTheEncoder) {
  struct Case {
    float rate;
    int percent;
    int signal;
  } cases[] = {
      {0.0f, 0, OPUS_AUTO},
      {0.03f, 3, OPUS_AUTO},
      {0.031f, 3, OPUS_SIGNAL_VOICE},
      {0.25f, 25, OPUS_SIGNAL_VOICE},
      {1.0f, 100, OPUS_SIGNAL_VOICE},
      {7.5f, 100, OPUS_SIGNAL_VOICE},  // more losses reported than packets sent
      {-0.5f, 0, OPUS_AUTO},
      {1e30f, 100, OPUS_SIGNAL_VOICE},
  };
  RecordingCallback cb;
  rtp::AudioEncoderOpus enc(cb, kOpus, format(48000, 2));
  EXPECT_EQ(enc.packetLossPercent(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    enc.setLossRate(c.rate);
    EXPECT_EQ(enc.packetLossPercent(), c.percent);
    EXPECT_EQ(enc.signalType(), c.signal);
  }
  // The encoder keeps working under loss.
  uint64_t t = 0;
  feedTone(enc, format(48000, 2), 5, 10, 1000, 0.5, t);
  EXPECT_EQ(cb.payloads.size(), 5u);
}

TEST(AudioEncoderOpus, BlocksThatFailToEncodeDoNotPileUp) {
  // Opus refuses a payload limit of 0; each such block raises and is
  // dropped, so the next good block makes one payload, not a backlog.
  RecordingCallback cb;
  aud::AudioFormat fmt = format(48000, 2);
  rtp::AudioEncoderOpus enc(cb, kOpus, fmt);
  uint64_t t = 0;
  for (int i = 0; i < 50; i++) {
    SCOPED_TRACE(i);
    // One stream: capture time runs on over the failed blocks.
    std::vector<uint8_t> block = rtpenctest::tone(fmt, 480, 1000, 0.5, t);
    // Advanced before the call, because the exception would skip anything after it; encode gets
    // the block's own start as t - 480.
    t += 480;
    try {
      enc.encode(block.data(), 480, t - 480, 0);
      ADD_FAILURE() << "no exception";
    } catch (const rtp::OpusException& e) {
      EXPECT_EQ(e.errorCode(), OPUS_BAD_ARG);
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(std::string(e.message()).rfind("opus_encode_float: ", 0), 0u) << e.message();
    }
  }
  EXPECT_TRUE(cb.payloads.empty());
  feedTone(enc, fmt, 1, 10, 1000, 0.5, t);
  ASSERT_EQ(cb.payloads.size(), 1u);
  const Payload& p = cb.payloads[0];
  // 480 samples are 10 ms, the length of the good block alone.
  EXPECT_EQ(opus_packet_get_nb_samples(p.bytes.data(), opus_int32(p.bytes.size()), 48000), 480);
}

// The text is built as the call, a colon, the library's message for the code and the code in
// brackets. The expected message takes the library's words from opus_strerror, so the test does
// not depend on their wording.
TEST(AudioEncoderOpus, ExceptionNamesTheCallAndTheLibrarysText) {
  struct Case {
    const char* call;
    int code;
    std::string text;
  } cases[] = {
      {"opus_encode_float", OPUS_BAD_ARG,
       std::string("opus_encode_float: ") + opus_strerror(OPUS_BAD_ARG) + " (-1)"},
      {"opus_encoder_ctl/OPUS_SET_BITRATE", OPUS_UNIMPLEMENTED,
       std::string("opus_encoder_ctl/OPUS_SET_BITRATE: ") + opus_strerror(OPUS_UNIMPLEMENTED) +
           " (-5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    rtp::OpusException e(c.call, c.code);
    EXPECT_EQ(e.message(), c.text);
    EXPECT_STREQ(e.type(), "OpusException");
    EXPECT_EQ(e.errorCode(), c.code);
  }
}

TEST(AudioEncoderOpus, FactoryMakesOpusEncoders) {
  RecordingCallback cb;
  std::unique_ptr<rtp::AudioEncoder> enc =
      rtp::AudioEncoderFactoryOpus::instance().createEncoder(cb, kOpus, format(24000, 1));
  // The cast both proves the concrete type and gives access to its getters; enc remains the owner.
  auto* opus = dynamic_cast<rtp::AudioEncoderOpus*>(enc.get());
  ASSERT_NE(opus, nullptr);
  EXPECT_EQ(opus->encFormat().sampleRate, 24000);
  EXPECT_EQ(opus->format(), kOpus);
  EXPECT_EQ(opus->captureFormat(), format(24000, 1));
}

}  // namespace
