/*
 * Feeds aud::AudioConverter small blocks whose results can be worked out by hand, and compares the
 * gains, bytes, lengths and levels that come out. The tests move from pass-through to channel
 * mapping, sample coding and resampling, and end with mixing and resampling in one conversion.
 * Small helpers build the formats, the input samples and a copy of the output. A resampling
 * converter carries history from one convert() to the next, so tests build a new converter or call
 * reset() where they need a clean start. The AudioResampleQuality parameter is set before the
 * converter is constructed and stays in scope while it is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ScopedParam.h"
#include "aud/AudioConverter.h"
#include "TestFormats.h"
#include "aud/AudioFormat.h"

namespace {

using audtest::makeFormat;

// Takes the format by value, so the table entry it comes from keeps its own depth and coding. Both
// fields change together because float samples go with a depth of 32; rate and positions stay as
// they were.
aud::AudioFormat asFloat(aud::AudioFormat f) {
  f.depth = 32;
  f.coding = aud::kFloatNative;
  return f;
}

// Converts one block of interleaved floats; in.size() has to be a multiple of channels, or the
// division drops the tail. The result is copied out, so a caller can keep one block's output while
// it passes the next block to the same converter.
std::vector<float> convertFloats(aud::AudioConverter& conv, const std::vector<float>& in,
                                 int channels) {
  int outFrames = -1;
  const float* out = static_cast<const float*>(
      conv.convert(in.data(), static_cast<int>(in.size()) / channels, outFrames));
  // The output may have another channel count than the input, so the length comes from the
  // converter's own output format: 6 frames to stereo give 12 floats.
  return std::vector<float>(out, out + static_cast<size_t>(outFrames) * conv.outFormat().channels);
}

TEST(AudioConverter, EqualFormatsReturnTheInput) {
  // One format is the default and one is mono float. Four frames take 16 bytes in either (4 * 2 *
  // 2 and 4 * 1 * 4), well inside the 64-byte block.
  const aud::AudioFormat formats[] = {aud::AudioFormat::defaultFormat(),
                                      makeFormat(44100, {3}, 32, aud::kFloatNative)};
  for (const aud::AudioFormat& f : formats) {
    aud::AudioConverter conv(f, f);
    uint8_t block[64] = {1, 2, 3};
    int outFrames = 0;
    // Compares addresses, not contents: with nothing to change, the converter has to hand back the
    // caller's own block without copying it.
    EXPECT_EQ(conv.convert(block, 4, outFrames), block);
    EXPECT_EQ(outFrames, 4);
  }
}

// Gains observed through the converter: one impulse per input channel.
struct GainCase {
  // Text for SCOPED_TRACE, so that a failure names the case.
  const char* what;
  aud::AudioFormat from;
  aud::AudioFormat to;
  // gains[out][in]
  std::vector<std::vector<float>> gains;
};

TEST(AudioConverter, ChannelMapFallsBackAndNormalises) {
  // The left row before scaling is 1 + 0.87 + 0.71 + 0.5 + 0.71 = 3.79, and the right row adds up
  // to the same, so this is the divisor for both.
  const float s = 3.79f;
  // One divisor serves the whole map, taken from the largest row: in the quad case the front rows
  // add up to 1.71, and the rear rows, which hold a single 1, are divided by 1.71 too. A map whose
  // rows stay at or below 1 is not scaled up, so mono to stereo keeps 0.71.
  const GainCase cases[] = {
      // Front left of centre cannot use its first entry (no centre): 0.87
      // left and 0.5 right; each row then sums to 3.79.
      {"6 to stereo",
       makeFormat(48000, {1, 2, 3, 5, 4, 9}),
       makeFormat(48000, {1, 5}),
       {{1 / s, 0.87f / s, 0.71f / s, 0, 0.5f / s, 0.71f / s},
        {0, 0.5f / s, 0.71f / s, 1 / s, 0.87f / s, 0.71f / s}}},
      {"stereo to mono", makeFormat(48000, {1, 5}), makeFormat(48000, {3}), {{0.5f, 0.5f}}},
      {"mono to stereo", makeFormat(48000, {3}), makeFormat(48000, {1, 5}), {{0.71f}, {0.71f}}},
      {"swap", makeFormat(48000, {1, 5}), makeFormat(48000, {5, 1}), {{0, 1}, {1, 0}}},
      {"centre added silent",
       makeFormat(48000, {1, 5}),
       makeFormat(48000, {1, 5, 3}),
       {{1, 0}, {0, 1}, {0, 0}}},
      // No position (a low-frequency channel) is dropped; the sides fall
      // back to the rears.
      {"5.1 sides to quad",
       makeFormat(48000, {1, 5, 3, 0, 6, 7}),
       makeFormat(48000, {1, 5, 8, 10}),
       {{1 / 1.71f, 0, 0.71f / 1.71f, 0, 0, 0},
        {0, 1 / 1.71f, 0.71f / 1.71f, 0, 0, 0},
        {0, 0, 0, 0, 1 / 1.71f, 0},
        {0, 0, 0, 0, 0, 1 / 1.71f}}},
      {"rear centre to sides",
       makeFormat(48000, {9}),
       makeFormat(48000, {1, 5, 6, 7}),
       {{0}, {0}, {0.71f}, {0.71f}}},
      {"side left to centre only", makeFormat(48000, {6}), makeFormat(48000, {3}), {{1}}},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Float on both sides keeps integer rounding out of the measured gains. The rates in the table
    // are equal, so output frame i belongs to input frame i.
    aud::AudioConverter conv(asFloat(c.from), asFloat(c.to));
    const int inCh = c.from.channels, outCh = c.to.channels;
    // An identity matrix seen as audio: inCh frames of inCh samples, where frame i holds 1.0 in
    // channel i and silence elsewhere. Output frame i is then column i of the gain table.
    std::vector<float> in(static_cast<size_t>(inCh) * inCh, 0.0f);
    for (int i = 0; i < inCh; i++)
      in[i * inCh + i] = 1.0f;
    std::vector<float> out = convertFloats(conv, in, inCh);
    // Stops here on a wrong length, since the loops below index out without further checks.
    ASSERT_EQ(out.size(), static_cast<size_t>(inCh) * outCh);
    for (int i = 0; i < inCh; i++) {
      for (int o = 0; o < outCh; o++) {
        SCOPED_TRACE("in " + std::to_string(i) + " out " + std::to_string(o));
        // The indices are swapped between the two sides: out runs by input channel first, gains by
        // output channel first. In the first case out[1 * 2 + 0] is the gain from input 1 to the
        // left output, 0.87 / 3.79.
        EXPECT_NEAR(out[i * outCh + o], c.gains[o][i], 1e-6);
      }
    }
  }
}

// Gains of 0 and 1 copy samples as they are, at any depth.
TEST(AudioConverter, IndexCopyKeepsSampleBytes) {
  struct Case {
    const char* what;
    int depth, coding;
  };
  const Case cases[] = {{"16 BE", 16, aud::kIntBigEndian},
                        {"24 LE", 24, aud::kIntLittleEndian},
                        {"float", 32, aud::kFloatNative}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target swaps left and right and puts a centre between them that no input feeds, so a
    // reordered copy and a silent channel are covered in one conversion.
    aud::AudioConverter conv(makeFormat(48000, {1, 5}, c.depth, c.coding),
                             makeFormat(48000, {5, 3, 1}, c.depth, c.coding));
    const int b = c.depth / 8;
    // Two frames of two channels at b bytes a sample: 8, 12 or 16 bytes.
    std::vector<uint8_t> in(2 * 2 * b);
    // Steps of 0x11 give different bytes throughout, even for the 16 bytes of the float case,
    // where the last one wraps from 0x110 to 0x10. A swapped byte or channel therefore shows up in
    // the comparison.
    for (size_t j = 0; j < in.size(); j++)
      in[j] = static_cast<uint8_t>(0x11 * (j + 1));
    int outFrames = 0;
    const uint8_t* out = static_cast<const uint8_t*>(conv.convert(in.data(), 2, outFrames));
    ASSERT_EQ(outFrames, 2);
    for (int k = 0; k < 2; k++) {
      // Input frames are two samples wide and output frames three, so the two pointers advance by
      // different strides.
      const uint8_t* frame = in.data() + k * 2 * b;
      const uint8_t* o = out + k * 3 * b;
      EXPECT_EQ(memcmp(o, frame + b, b), 0);                                          // right
      EXPECT_EQ(std::vector<uint8_t>(o + b, o + 2 * b), std::vector<uint8_t>(b, 0));  // centre
      EXPECT_EQ(memcmp(o + 2 * b, frame, b), 0);                                      // left
    }
  }
}

// The five sample kinds, and what a 24-bit scale value V looks like in each.
struct Kind {
  // Used in the trace text, where a failing pair reads like "16BE to float".
  const char* name;
  int depth, coding;
};
// The conversion test below crosses this table with itself, so five kinds give 25 pairs; a kind
// added here is tested against the others in both directions.
const Kind kKinds[] = {{"16BE", 16, aud::kIntBigEndian},
                       {"16LE", 16, aud::kIntLittleEndian},
                       {"24BE", 24, aud::kIntBigEndian},
                       {"24LE", 24, aud::kIntLittleEndian},
                       {"float", 32, aud::kFloatNative}};

// Writes one sample at p in the coding of k. Integer kinds take v24 and ignore fv, the float kind
// does the reverse, so the caller has to pass both in agreement.
void putSample(const Kind& k, uint8_t* p, int32_t v24, float fv) {
  if (k.coding == aud::kFloatNative) {
    memcpy(p, &fv, 4);
    return;
  }
  // The shift rounds towards minus infinity, not towards zero: 0x123456 becomes 0x1234, but
  // -0x123456 becomes -0x1235.
  int32_t v = k.depth == 16 ? v24 >> 8 : v24;
  // Taking bytes from an unsigned copy gives the two's complement pattern of negative values.
  uint32_t u = static_cast<uint32_t>(v);
  int n = k.depth / 8;
  for (int i = 0; i < n; i++) {
    // Big-endian starts with the highest byte, little-endian with the lowest. For 0x123456 at 24
    // bits the shifts are 16, 8, 0 or 0, 8, 16, giving 12 34 56 or 56 34 12.
    int shift = k.coding == aud::kIntBigEndian ? 8 * (n - 1 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(u >> shift);
  }
}

TEST(AudioConverter, EveryPairOfCodingsConvertsInOnePass) {
  // 24-bit scale values; the low byte is dropped on the way to 16 bits.
  const int32_t values[] = {0,        256,       -256,     0x7FFFFF,  -0x800000,
                            0x123456, -0x123456, 0x7FFF00, -0x7FFF00, 0x0000FF};
  // Ten values, an even count, because they are sent as five stereo frames.
  const int n = sizeof(values) / sizeof(values[0]);
  for (const Kind& from : kKinds) {
    for (const Kind& to : kKinds) {
      SCOPED_TRACE(std::string(from.name) + " to " + to.name);
      // Sized for the widest kind, 4 bytes a sample; narrower kinds fill just the front.
      std::vector<uint8_t> in(n * 4), expected(n * 4);
      for (int j = 0; j < n; j++) {
        int32_t v = values[j];
        // The value as the input holds it.
        int32_t held = from.depth == 16 ? (v >> 8) * 256 : v;
        // Dividing by 2 to the 23rd is exact here, as a float holds 24 significant bits; -0x800000
        // becomes exactly -1.
        float inFloat = static_cast<float>(v) / 8388608;
        putSample(from, &in[j * (from.depth / 8)], v, inFloat);
        // What the output must hold.
        float outFloat = from.coding == aud::kFloatNative ? inFloat
                         : from.depth == 16               ? static_cast<float>(v >> 8) / 32768
                                                          : static_cast<float>(v) / 8388608;
        int32_t out24 = held;
        // Float to integer scales by the largest positive value and cuts towards zero. The value
        // 256 is 1/32768 as a float; times 32767 that is just under 1, so it becomes 0 at 16 bits,
        // and 255 at 24 bits.
        if (from.coding == aud::kFloatNative) {
          // The factor 256 lifts the 16-bit result back to the 24-bit scale, since putSample()
          // shifts it down by 8 again.
          out24 = to.depth == 16 ? static_cast<int32_t>(inFloat * 32767) * 256
                                 : static_cast<int32_t>(inFloat * 8388607);
        }
        putSample(to, &expected[j * (to.depth / 8)], out24, outFloat);
      }
      aud::AudioConverter conv(makeFormat(48000, {1, 5}, from.depth, from.coding),
                               makeFormat(48000, {1, 5}, to.depth, to.coding));
      int outFrames = 0;
      const uint8_t* out = static_cast<const uint8_t*>(conv.convert(in.data(), n / 2, outFrames));
      ASSERT_EQ(outFrames, n / 2);
      // Compares just the bytes that the output kind uses; the rest of expected is spare room.
      EXPECT_EQ(std::vector<uint8_t>(out, out + n * (to.depth / 8)),
                std::vector<uint8_t>(expected.begin(), expected.begin() + n * (to.depth / 8)));
    }
  }
}

TEST(AudioConverter, FloatToIntTruncatesAndClamps) {
  struct Case {
    float in;
    int16_t out16;
    int32_t out24;
  };
  // -1 maps to -32767 because the scale is 32767, and the lowest value is reached just by clamping
  // input below that. Truncation shows in 0.5 (16383.5 becomes 16383) and in -0.00001, which is
  // -83.9 at 24 bits and becomes -83. NAN has to give 0, as casting it straight to an integer is
  // undefined.
  const Case cases[] = {
      {1.0f, 32767, 8388607},     {-1.0f, -32767, -8388607},  {2.0f, 32767, 8388607},
      {-2.0f, -32768, -8388608},  {0.5f, 16383, 4194303},     {-0.00001f, 0, -83},
      {1e30f, 32767, 8388607},    {-1e30f, -32768, -8388608}, {NAN, 0, 0},
      {INFINITY, 32767, 8388607},
  };
  aud::AudioConverter to16(makeFormat(48000, {3}, 32, aud::kFloatNative),
                           makeFormat(48000, {3}, 16, aud::kIntLittleEndian));
  aud::AudioConverter to24(makeFormat(48000, {3}, 32, aud::kFloatNative),
                           makeFormat(48000, {3}, 24, aud::kIntLittleEndian));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int frames = 0;
    const uint8_t* p = static_cast<const uint8_t*>(to16.convert(&c.in, 1, frames));
    int16_t v16;
    memcpy(&v16, p, 2);
    EXPECT_EQ(v16, c.out16);
    p = static_cast<const uint8_t*>(to24.convert(&c.in, 1, frames));
    // Extends the sign of a 24-bit sample: its top bit moves to bit 31, and the shift back copies
    // it down. The bytes AD FF FF become 0xFFFFAD00 and then -83.
    int32_t v24 =
        static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
    EXPECT_EQ(v24, c.out24);
  }
}

TEST(AudioConverter, EmptyBlocksStayEmpty) {
  // Runs once with the linear resampler and once with a filter quality, since an empty block has
  // to pass through either.
  const int qualities[] = {-1, 3};
  for (int q : qualities) {
    SCOPED_TRACE(q);
    zeltest::ScopedParam quality("AudioResampleQuality", std::to_string(q).c_str());
    ASSERT_TRUE(quality.ok());
    // Rate, channels and coding differ, so the empty block meets each kind of conversion.
    aud::AudioConverter conv(makeFormat(44100, {1, 5}),
                             makeFormat(48000, {3}, 32, aud::kFloatNative));
    EXPECT_EQ(conv.quality(), q);
    uint8_t dummy[4] = {};
    // Starts at -1 so that a convert() that returns early without setting the count fails the
    // test.
    int outFrames = -1;
    conv.convert(dummy, 0, outFrames);
    EXPECT_EQ(outFrames, 0);
  }
}

// Makes interleaved frames of a sine. Passing the number of frames already made as start continues
// the phase over a block edge, and each channel is one radian ahead of the one before, so mixed-up
// channels do not compare equal.
std::vector<float> sine(int frames, int channels, double freq, int rate, double amp,
                        int start = 0) {
  std::vector<float> v(static_cast<size_t>(frames) * channels);
  for (int k = 0; k < frames; k++) {
    for (int c = 0; c < channels; c++)
      v[k * channels + c] =
          static_cast<float>(amp * std::sin(2 * M_PI * freq * (start + k) / rate + c));
  }
  return v;
}

TEST(AudioConverter, LinearResamplerAcrossBlocksMatchesOneBlock) {
  zeltest::ScopedParam quality("AudioResampleQuality", "-1");
  ASSERT_TRUE(quality.ok());
  // split is the length in frames of the first of two blocks.
  struct Case {
    int inRate, outRate, split;
  };
  // The splits include a block of a single frame, and 7 frames at a ratio of 3 to 1, where the
  // block does not end on a whole output step.
  const Case cases[] = {{44100, 48000, 441},
                        {44100, 48000, 1},
                        {48000, 44100, 480},
                        {48000, 16000, 7},
                        {8000, 48000, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inRate) + " to " + std::to_string(c.outRate));
    aud::AudioFormat from = makeFormat(c.inRate, {1, 5}, 32, aud::kFloatNative);
    aud::AudioFormat to = makeFormat(c.outRate, {1, 5}, 32, aud::kFloatNative);
    std::vector<float> all = sine(882, 2, 1000, c.inRate, 0.8);
    std::vector<float> first(all.begin(), all.begin() + c.split * 2);
    std::vector<float> second(all.begin() + c.split * 2, all.end());

    aud::AudioConverter joined(from, to);
    std::vector<float> one = convertFloats(joined, all, 2);
    // This converter sees the same samples in two calls, so it has to carry its position and last
    // input frame over the edge to match the single call.
    aud::AudioConverter split(from, to);
    std::vector<float> two = convertFloats(split, first, 2);
    std::vector<float> rest = convertFloats(split, second, 2);
    two.insert(two.end(), rest.begin(), rest.end());

    ASSERT_EQ(two.size(), one.size());
    for (size_t j = 0; j < one.size(); j++)
      ASSERT_NEAR(two[j], one[j], 1e-5) << j;
    // The rate ratio of frames, less what waits for the next block: the
    // span after the last input frame.
    double ratio = static_cast<double>(c.outRate) / c.inRate;
    // For 44100 to 48000 the full length is 882 * 48000 / 44100 = 960 frames, and the lower bound
    // is about 957.9.
    EXPECT_LE(one.size() / 2.0, 882.0 * ratio);
    EXPECT_GE(one.size() / 2.0, 882.0 * ratio - ratio - 1);

    // After a reset the converter starts over like a new one.
    joined.reset();
    // Exact equality is right here, unlike above: both converters get the same single block, so a
    // difference means that history survived the reset.
    aud::AudioConverter fresh(from, to);
    EXPECT_EQ(convertFloats(joined, all, 2), convertFloats(fresh, all, 2));
  }
}

// 10 ms blocks of a 1 kHz sine, 48 kHz stereo 16-bit, to 44.1 kHz mono
// float: the length follows the rate ratio, the tone keeps its frequency
// and level.
TEST(AudioConverter, SpeexResamplerKeepsLengthFrequencyAndLevel) {
  const int qualities[] = {0, 3, 10};
  for (int q : qualities) {
    SCOPED_TRACE(q);
    zeltest::ScopedParam quality("AudioResampleQuality", std::to_string(q).c_str());
    aud::AudioFormat from = makeFormat(48000, {1, 5}, 16, aud::kIntLittleEndian);
    aud::AudioFormat to = makeFormat(44100, {3}, 32, aud::kFloatNative);
    aud::AudioConverter conv(from, to);
    std::vector<float> out;
    // Fifty blocks of 480 frames are half a second of input.
    const int blocks = 50, frames = 480;
    for (int b = 0; b < blocks; b++) {
      std::vector<float> f = sine(frames, 1, 1000, 48000, 0.5, b * frames);
      // Left and right hold the same sample, so mixing to mono at 0.5 each keeps the level.
      std::vector<int16_t> block(frames * 2);
      for (int k = 0; k < frames; k++)
        block[2 * k] = block[2 * k + 1] = static_cast<int16_t>(f[k] * 32767);
      int outFrames = 0;
      const float* p = static_cast<const float*>(conv.convert(block.data(), frames, outFrames));
      // 480 frames make 441 on average, but a block may also release frames held back earlier; 128
      // is the allowance for that.
      EXPECT_LE(outFrames, frames * 441 / 480 + 128);
      out.insert(out.end(), p, p + outFrames);
    }
    // The filter's delay holds back at most a few ms.
    const double expected = blocks * 441.0;
    EXPECT_LE(out.size(), expected + 1);
    EXPECT_GE(out.size(), expected - 441);
    // Past the first 20 ms: rising zero crossings count the cycles.
    int crossings = 0;
    double sum = 0;
    // 882 frames are 20 ms at 44100 Hz, which leaves the filter's start out of the measurement. It
    // also keeps out[j - 1] inside the vector.
    const size_t skip = 882;
    for (size_t j = skip; j < out.size(); j++) {
      if (out[j - 1] < 0 && out[j] >= 0) crossings++;
      sum += static_cast<double>(out[j]) * out[j];
    }
    double seconds = (out.size() - skip) / 44100.0;
    // A sine rises through zero once a cycle, so about 0.48 s of 1 kHz gives about 480 crossings.
    EXPECT_NEAR(crossings, 1000 * seconds, 2);
    // The rms of a sine is its peak over the square root of 2, here about 0.354.
    EXPECT_NEAR(std::sqrt(sum / (out.size() - skip)), 0.5 / std::sqrt(2.0), 0.01);
  }
}

TEST(AudioConverter, SpeexResetStartsANewStream) {
  // Every channel's history goes, not only the first channel's.
  struct Case {
    const char* label;
    int inRate;
    int outRate;
    int channels;
  } cases[] = {
      {"mono 32000 to 48000", 32000, 48000, 1},
      {"stereo 32000 to 48000", 32000, 48000, 2},
      {"stereo 44100 to 48000", 44100, 48000, 2},
  };
  zeltest::ScopedParam quality("AudioResampleQuality", "5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    aud::AudioFormat from = makeFormat(c.inRate, {3}, 32, aud::kFloatNative);
    aud::AudioFormat to = makeFormat(c.outRate, {3}, 32, aud::kFloatNative);
    if (c.channels == 2) {
      from = makeFormat(c.inRate, {1, 5}, 32, aud::kFloatNative);
      to = makeFormat(c.outRate, {1, 5}, 32, aud::kFloatNative);
    }
    // Both blocks last 10 ms, which is 320 frames at 32000 Hz and 441 at 44100 Hz.
    std::vector<float> block = sine(c.inRate / 100, c.channels, 440, c.inRate, 0.7);
    // Another pitch and level than block, so that samples left over from it would change the
    // output after the reset.
    std::vector<float> loud = sine(c.inRate / 100, c.channels, 3000, c.inRate, 0.9);
    aud::AudioConverter conv(from, to);
    std::vector<float> first = convertFloats(conv, block, c.channels);
    // Runs 50 ms of the other tone through, so the history no longer resembles that of a new
    // converter.
    for (int i = 0; i < 5; i++)
      convertFloats(conv, loud, c.channels);
    conv.reset();
    // Compares length and values exactly with what the converter gave when new. The channels of
    // sine() differ, so history left in the second channel shows as well.
    EXPECT_EQ(convertFloats(conv, block, c.channels), first);
  }
}

// Mixing and resampling together, in both orders of the steps.
TEST(AudioConverter, MixesAndResamplesToTheOutputFormat) {
  struct Case {
    const char* what;
    aud::AudioFormat from, to;
    double level;  // rms of the first output channel
  };
  // Two equal channels at 0.5 each keep the rms of 0.354, while mono spread to stereo is scaled by
  // 0.71 to about 0.251.
  const Case cases[] = {
      {"stereo 48k to mono 16k", makeFormat(48000, {1, 5}, 16, aud::kIntBigEndian),
       makeFormat(16000, {3}, 16, aud::kIntLittleEndian), 0.5 / std::sqrt(2.0)},
      {"mono 16k to stereo 48k", makeFormat(16000, {3}, 24, aud::kIntBigEndian),
       makeFormat(48000, {1, 5}, 32, aud::kFloatNative), 0.71 * 0.5 / std::sqrt(2.0)},
  };
  const int qualities[] = {-1, 4};
  for (int q : qualities) {
    zeltest::ScopedParam quality("AudioResampleQuality", std::to_string(q).c_str());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " quality " + std::to_string(q));
      // A tenth of a second, 4800 or 1600 frames. At 500 Hz the tone lies far below half of either
      // rate, so resampling does not remove it.
      std::vector<float> f =
          sine(c.from.sampleRate / 10, c.from.channels, 500, c.from.sampleRate, 0.5);
      // Every channel in phase, so that a mix keeps the level.
      for (int k = 0; k < c.from.sampleRate / 10; k++)
        for (int ch = 1; ch < c.from.channels; ch++)
          f[k * c.from.channels + ch] = f[k * c.from.channels];
      std::vector<uint8_t> in(f.size() * c.from.depth / 8);
      // j counts samples over all channels, not frames, which is how writeSample() is indexed.
      for (size_t j = 0; j < f.size(); j++)
        c.from.writeSample(in.data(), static_cast<int>(j), f[j]);
      aud::AudioConverter conv(c.from, c.to);
      int outFrames = 0;
      const void* out = conv.convert(in.data(), c.from.sampleRate / 10, outFrames);
      // The output should be a tenth of a second too; 40 frames allow for what the resampler still
      // holds.
      EXPECT_NEAR(outFrames, c.to.sampleRate / 10, 40);
      double sum = 0;
      int counted = 0;
      // Skips the first quarter, where the filter is still filling and the level is not yet
      // steady.
      for (int k = outFrames / 4; k < outFrames; k++, counted++) {
        double v = c.to.readSample(out, k * c.to.channels);
        sum += v * v;
      }
      EXPECT_NEAR(std::sqrt(sum / counted), c.level, 0.01);
    }
  }
}

}  // namespace
