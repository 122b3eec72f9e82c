/*
 * Checks the PCM encoder by feeding it blocks and reading the payloads back as raw big-endian
 * samples. There is no codec between input and output, so most checks are exact: payload sizes,
 * RTP times counted from bytes, and even the bytes themselves when no conversion is needed. The
 * feed helper sends a block and moves the capture time on, and a test makes a discontinuity by
 * setting that time itself. Other tests cover how silence is suppressed, which formats are
 * refused, and the factories for the two sample depths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioTestSignal.h"
#include "aud/AudioFormat.h"
#include "plat/Exception.h"
#include "rtpenc/AudioEncoderPcm.h"

namespace {

using rtpenctest::format;
using rtpenctest::Payload;
using rtpenctest::RecordingCallback;

// Builds the format from the depth, so 16 gives the encoding name L16. Without a channel string
// the tests expect mono.
rtp::MediaFormat pcm(int depth, int rate, std::optional<std::string> channels) {
  return rtp::MediaFormat{96, rate, "L" + std::to_string(depth), std::move(channels), std::nullopt};
}

// One channel of big-endian samples read back from the payloads.
std::vector<float> readChannel(const std::vector<Payload>& payloads, int depth, int channels,
                               int channel) {
  std::vector<float> out;
  int bytes = depth / 8;
  for (const Payload& p : payloads) {
    // A payload that ends inside a frame would shift the channels of everything read after it, so
    // whole frames are required.
    EXPECT_EQ(p.bytes.size() % size_t(bytes * channels), 0u);
    // Starts at the channel's first sample and steps by a frame: for channel 1 of 16-bit stereo
    // the offsets are 2, 6, 10 and so on.
    for (size_t at = size_t(channel * bytes); at + size_t(bytes) <= p.bytes.size();
         at += size_t(bytes * channels)) {
      int32_t v = 0;
      for (int i = 0; i < bytes; i++)
        v = v << 8 | p.bytes[at + size_t(i)];
      // Moves the sample to the top of the 32 bits, whatever its depth, so one divisor gives the
      // range -1 to 1. The 16-bit bytes 40 00 (hex) become 0x40000000, which divided by 2^31 is
      // 0.5; the 24-bit bytes 40 00 00 give the same.
      v <<= 32 - depth;  // sign from the top byte
      out.push_back(float(v) / 2147483648.0f);
    }
  }
  return out;
}

void feed(rtp::AudioEncoder& enc, const std::vector<uint8_t>& block, int frames,
          uint64_t& captureTime, int maxPayload) {
  enc.encode(block.data(), frames, captureTime, maxPayload);
  // Moved on only after encode returns, so the next call with the same variable continues the
  // stream without a gap.
  captureTime += uint64_t(frames);
}

// Sends half a second of tone in each format and checks both the packet layout and the sound. The
// resampled case gets a wider level tolerance than the others, 2 percent against 0.1.
TEST(AudioEncoderPcm, ToneReadsBackAtItsFrequencyAndLevel) {
  struct Case {
    const char* label;
    rtp::MediaFormat mf;
    aud::AudioFormat capture;
    int maxPayload;
    double freq;
    double levelTolerance;
  } cases[] = {
      {"L16 stereo as captured", pcm(16, 48000, "2"), format(48000, 2), 1188, 1000, 0.001},
      {"L16 mono from stereo", pcm(16, 48000, std::nullopt), format(48000, 2), 1188, 1000, 0.001},
      {"L16 resampled from 44100", pcm(16, 48000, "2"), format(44100, 2), 1188, 997, 0.02},
      {"L16 from float", pcm(16, 32000, "2"), format(32000, 2, 32, aud::kFloatNative), 1000, 700,
       0.001},
      {"L24 stereo", pcm(24, 48000, "2"), format(48000, 2, 24), 1188, 1500, 0.001},
      {"L24 six channels", pcm(24, 48000, "6"), format(48000, 6, 24), 1188, 440, 0.001},
      {"L16 odd payload limit", pcm(16, 16000, std::nullopt), format(16000, 1), 101, 300, 0.001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingCallback cb;
    // The depth is read from the encoding name, L24 giving 24, and a missing channel parameter
    // counts as one channel.
    int depth = std::stoi(c.mf.encodingName->substr(1));
    int channels = c.mf.encodingParams ? std::stoi(*c.mf.encodingParams) : 1;
    rtp::AudioEncoderPcm enc(cb, c.mf, c.capture, depth);
    EXPECT_EQ(enc.targetFormat().coding, aud::kIntBigEndian);
    EXPECT_EQ(enc.targetFormat().channels, channels);
    const int frames = c.capture.sampleRate / 100;
    uint64_t t = 0;
    for (int b = 0; b < 50; b++) {
      std::vector<uint8_t> block = rtpenctest::tone(c.capture, frames, c.freq, 0.5, t);
      feed(enc, block, frames, t, c.maxPayload);
    }
    ASSERT_FALSE(cb.payloads.empty());
    const int frameSize = channels * depth / 8;
    uint64_t expectTime = 0;
    for (size_t i = 0; i < cb.payloads.size(); i++) {
      const Payload& p = cb.payloads[i];
      EXPECT_EQ(p.marker, i == 0) << "payload " << i;
      EXPECT_LE(p.bytes.size(), size_t(c.maxPayload));
      EXPECT_EQ(p.rtpTime, expectTime) << "payload " << i;
      // The next time follows from the bytes sent: 1188 bytes of 16-bit stereo are 297 frames, so
      // the second payload must be at 297. With the limit of 101 bytes, mono 16-bit payloads can
      // hold at most 50 frames.
      expectTime += p.bytes.size() / size_t(frameSize);
    }
    // Every channel carries the tone.
    for (int ch = 0; ch < channels; ch++) {
      SCOPED_TRACE(ch);
      std::vector<float> s = readChannel(cb.payloads, depth, channels, ch);
      // Drops the first tenth, where a resampler may still be settling.
      std::vector<float> steady(s.begin() + long(s.size() / 10), s.end());
      EXPECT_NEAR(rtpenctest::crossingFrequency(steady, c.mf.clockRate), c.freq, c.freq * 0.005);
      double want = 0.5 / std::sqrt(2.0);
      // The small absolute allowance is added to the relative one, so that rounding to the sample
      // depth does not fail the tightest cases.
      EXPECT_NEAR(rtpenctest::rms(steady), want, want * c.levelTolerance + 0.0005);
    }
  }
}

// A payload takes as many whole frames as the limit allows and the last one takes what is left.
// With 4-byte frames 1188 bytes hold 297, leaving 183 of the 480, or 732 bytes. With 3-byte frames
// a limit of 7 holds two, so 6 bytes go out.
TEST(AudioEncoderPcm, PayloadsHoldWholeFramesUpToTheLimit) {
  struct Case {
    int depth;
    const char* channels;
    int maxPayload;
    int blockFrames;
    std::vector<size_t> sizes;
  } cases[] = {
      {16, "2", 1188, 480, {1188, 732}},        // 297 frames, then the rest of 480
      {24, "2", 1188, 480, {1188, 1188, 504}},  // 198 frames a payload
      {24, nullptr, 7, 4, {6, 6}},              // two frames a payload
      {16, "6", 12, 3, {12, 12, 12}},           // exactly one frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + "/" + (c.channels ? c.channels : "1") + "/" +
                 std::to_string(c.maxPayload));
    RecordingCallback cb;
    std::optional<std::string> ch =
        c.channels ? std::optional<std::string>(c.channels) : std::nullopt;
    int n = c.channels ? std::stoi(c.channels) : 1;
    // Captures at the payload's own rate, channel count and depth, so that the bytes can be
    // compared with the input directly.
    aud::AudioFormat capture = format(48000, n, c.depth);
    rtp::AudioEncoderPcm enc(cb, pcm(c.depth, 48000, ch), capture, c.depth);
    std::vector<uint8_t> block = rtpenctest::tone(capture, c.blockFrames, 1000, 0.5, 1);
    uint64_t t = 0;
    feed(enc, block, c.blockFrames, t, c.maxPayload);
    std::vector<size_t> sizes;
    for (const Payload& p : cb.payloads)
      sizes.push_back(p.bytes.size());
    EXPECT_EQ(sizes, c.sizes);
    // The samples go out unchanged.
    std::vector<uint8_t> joined;
    for (const Payload& p : cb.payloads)
      joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
    // Comparing the joined bytes shows that nothing is lost, repeated or reordered where the
    // payloads were cut.
    EXPECT_EQ(joined, block);
  }
}

// In TT...TT the first silent block still goes out as an unmarked payload, the next two send
// nothing, and the sound after them is marked: Mpp--Mp. A single silent block between sounds is
// sent too, yet the sound after it is marked all the same. Silence before any sound sends nothing.
TEST(AudioEncoderPcm, OneSilentPayloadFollowsSoundAndSoundAfterSilenceIsMarked) {
  // Blocks of 10 ms, one payload each: 'T' tone, '.' silence.
  struct Case {
    const char* blocks;
    const char* sent;  // per block: 'M' marked payload, 'p' payload, '-' nothing
  } cases[] = {
      {"TTT", "Mpp"},     {"...", "---"},     {"TT...TT", "Mpp--Mp"},
      {"T.T.T", "MpMpM"}, {"..T..", "--Mp-"},
  };
  aud::AudioFormat capture = format(48000, 2);
  std::vector<uint8_t> sound = rtpenctest::tone(capture, 480, 1000, 0.5, 1);
  std::vector<uint8_t> quiet = rtpenctest::silence(capture, 480);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    RecordingCallback cb;
    rtp::AudioEncoderPcm enc(cb, pcm(16, 48000, "2"), capture, 16);
    uint64_t t = 0;
    std::string sent;
    for (const char* b = c.blocks; *b; b++) {
      size_t before = cb.payloads.size();
      // 480 frames of 16-bit stereo are exactly 1920 bytes, so a block is never split and each one
      // maps to a single letter.
      feed(enc, *b == 'T' ? sound : quiet, 480, t, 1920);
      ASSERT_LE(cb.payloads.size(), before + 1);
      if (cb.payloads.size() == before) {
        sent += '-';
      } else {
        const Payload& p = cb.payloads.back();
        sent += p.marker ? 'M' : 'p';
        // The block's index gives its time: the sound at index 5 of TT...TT must carry 2400,
        // though only three payloads went before it.
        EXPECT_EQ(p.rtpTime, uint64_t(b - c.blocks) * 480);  // time runs on through silence
      }
    }
    EXPECT_EQ(sent, c.sent);
  }
}

// After a jump the RTP time is taken from the new capture time and not continued from the last
// payload. 44100 * 7200 frames are two hours and become 48000 * 7200. The 8000 Hz case would need
// six times half the 64-bit range, so the largest value is expected.
TEST(AudioEncoderPcm, DiscontinuityMarksAndRetimes) {
  struct Case {
    const char* label;
    rtp::MediaFormat mf;
    aud::AudioFormat capture;
    uint64_t jumpTo;
    uint64_t rtpTime;
  } cases[] = {
      {"same rate", pcm(16, 48000, "2"), format(48000, 2), 123456789, 123456789},
      {"44100 to 48000", pcm(16, 48000, "2"), format(44100, 2), 44100ull * 7200, 48000ull * 7200},
      // captureTime * 48000 needs more than 64 bits.
      {"beyond 64 bits", pcm(16, 48000, "2"), format(44100, 2), uint64_t(1) << 60,
       uint64_t((unsigned __int128)(uint64_t(1) << 60) * 48000 / 44100)},
      {"saturated", pcm(16, 48000, "2"), format(8000, 2), ~uint64_t(0) / 2, ~uint64_t(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingCallback cb;
    rtp::AudioEncoderPcm enc(cb, c.mf, c.capture, 16);
    const int frames = c.capture.sampleRate / 100;
    std::vector<uint8_t> sound = rtpenctest::tone(c.capture, frames, 1000, 0.5, 1);
    uint64_t t = 0;
    for (int i = 0; i < 3; i++)
      feed(enc, sound, frames, t, 1188);
    // Index of the first payload after the jump. The count is checked to have grown before it is
    // used, as reading past the end would be undefined.
    size_t before = cb.payloads.size();
    t = c.jumpTo;
    feed(enc, sound, frames, t, 1188);
    ASSERT_GT(cb.payloads.size(), before);
    EXPECT_TRUE(cb.payloads[before].marker);
    EXPECT_EQ(cb.payloads[before].rtpTime, c.rtpTime);
  }
}

// The exact text and type are compared, since the refused rate is part of the message. Only
// plat::Exception is caught here; another type would escape the body and fail the test.
TEST(AudioEncoderPcm, BadFormatsAreRefused) {
  struct Case {
    const char* label;
    rtp::MediaFormat mf;
    const char* message;
    const char* type;
  } cases[] = {
      {"seven channels", pcm(16, 48000, "7"), "Invalid channel count", "BadAudioChannels"},
      {"channels x", pcm(16, 48000, "x"), "Invalid channel count", "BadAudioChannels"},
      {"no channels", pcm(24, 48000, ""), "Invalid channel count", "BadAudioChannels"},
      // The peer's clock rate must not reach the converter's assertions.
      {"clock rate 0", pcm(16, 0, "2"), "Unsupported PCM clock rate 0", "BadAudioFormat"},
      {"clock rate -1", pcm(16, -1, "2"), "Unsupported PCM clock rate -1", "BadAudioFormat"},
      {"clock rate 90000", pcm(24, 90000, std::nullopt), "Unsupported PCM clock rate 90000",
       "BadAudioFormat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingCallback cb;
    try {
      rtp::AudioEncoderFactoryPcm::l16().createEncoder(cb, c.mf, format(48000, 2));
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), c.type);
    }
  }
}

TEST(AudioEncoderPcm, FactoriesMakeEncodersOfTheirDepth) {
  struct Case {
    // A reference, so the cases use the shared factories themselves.
    rtp::AudioEncoderFactoryPcm& factory;
    int depth;
  } cases[] = {{rtp::AudioEncoderFactoryPcm::l16(), 16}, {rtp::AudioEncoderFactoryPcm::l24(), 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    RecordingCallback cb;
    // The media rate differs from the 48000 Hz capture, which shows that the encoder's target
    // follows the negotiated format and not the captured one.
    rtp::MediaFormat mf = pcm(c.depth, 44100, "2");
    std::unique_ptr<rtp::AudioEncoder> enc = c.factory.createEncoder(cb, mf, format(48000, 2));
    auto* p = dynamic_cast<rtp::AudioEncoderPcm*>(enc.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->targetFormat().depth, c.depth);
    EXPECT_EQ(p->targetFormat().sampleRate, 44100);
    EXPECT_EQ(p->format(), mf);
    p->setLossRate(0.5f);  // nothing to change
  }
}

// A 24-bit stereo frame takes 6 bytes, so a limit of 5 holds no whole frame and the encoder's
// assertion must end the process. The threadsafe style runs the test afresh in a child process,
// and the pattern is matched against what that child writes to stderr.
TEST(AudioEncoderPcmDeathTest, PayloadLimitBelowOneFrameStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordingCallback cb;
  aud::AudioFormat capture = format(48000, 2, 24);
  rtp::AudioEncoderPcm enc(cb, pcm(24, 48000, "2"), capture, 24);
  std::vector<uint8_t> block = rtpenctest::tone(capture, 10, 1000, 0.5);
  EXPECT_DEATH(enc.encode(block.data(), 10, 0, 5), "ticksPerPkt > 0");
}

}  // namespace
