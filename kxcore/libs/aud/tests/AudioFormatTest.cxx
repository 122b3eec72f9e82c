/*
 * Checks aud::AudioFormat by itself: which formats are valid, how they map to standard rates and
 * layouts, their text and wire forms, and the sample operations that work on raw blocks. Most
 * tests run a table of cases in which makeFormat() builds the format and SCOPED_TRACE names the
 * failing entry. Refused input is tested by the type and message of the exception as well as by
 * the refusal. The later tests read, measure, fade and blend small blocks whose results are exact
 * fractions, and the last one checks how a pair of formats is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "aud/AudioFormat.h"
#include "plat/Exception.h"
#include "plat/EndOfStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// The channel count comes from the length of the list. Slots after it keep the value a new
// AudioFormat has, and the validity tests rely on that being 0. The defaults, 16-bit big-endian,
// let a case spell out just what it tests.
aud::AudioFormat makeFormat(int rate, std::initializer_list<uint8_t> positions, int depth = 16,
                            int coding = aud::kIntBigEndian) {
  aud::AudioFormat f;
  f.sampleRate = rate;
  f.channels = static_cast<int>(positions.size());
  int i = 0;
  for (uint8_t p : positions) f.positions[i++] = p;
  f.depth = depth;
  f.coding = coding;
  return f;
}

// Joins the positions of the counted channels, such as "1,3,5,9", so a mismatch prints as readable
// text. Slots past the count are left out.
std::string layout(const aud::AudioFormat& f) {
  std::string s;
  for (int i = 0; i < f.channels; i++) s += (i ? "," : "") + std::to_string(f.positions[i]);
  return s;
}

TEST(AudioFormat, DefaultIsStereo16BitBigEndianAt48000) {
  aud::AudioFormat f = aud::AudioFormat::defaultFormat();
  EXPECT_TRUE(f == makeFormat(48000, {1, 5}, 16, aud::kIntBigEndian));
  // Two channels of two bytes each.
  EXPECT_EQ(f.frameSize(), 4);
}

struct ValidCase {
  const char* what;
  aud::AudioFormat format;
  bool valid;
};

// The count stays 2 and both counted positions are fine, so the stray third slot is the one reason
// to refuse this format.
aud::AudioFormat withExtraPosition() {
  aud::AudioFormat f = makeFormat(48000, {1, 5});
  f.positions[2] = 3;  // beyond the channel count
  return f;
}

// Sets a count with no positions given, so that the limits of 1 and 12 are tested apart from the
// position rules. Repeated zeros are allowed, which is why 12 unplaced channels pass.
aud::AudioFormat withChannels(int n) {
  aud::AudioFormat f = makeFormat(48000, {});
  f.channels = n;
  return f;
}

TEST(AudioFormat, IsValidChecksEveryField) {
  // Depth and coding are judged as a pair: 16 and 24 go with the integer codings, 32 with float.
  // "int 32" and "float 16" use values that are fine in another pairing. Position 0 may repeat,
  // other positions may not.
  const ValidCase cases[] = {
      {"stereo 16 BE", makeFormat(48000, {1, 5}), true},
      {"mono 24 LE", makeFormat(8000, {3}, 24, aud::kIntLittleEndian), true},
      {"float", makeFormat(44100, {1, 5}, 32, aud::kFloatNative), true},
      {"no positions", makeFormat(44100, {0, 0, 0}), true},
      {"12 channels", withChannels(12), true},
      {"13 channels", withChannels(13), false},
      {"0 channels", withChannels(0), false},
      {"rate 0", makeFormat(0, {1, 5}), false},
      {"negative rate", makeFormat(-8000, {1, 5}), false},
      {"position 11", makeFormat(48000, {1, 11}), false},
      {"repeated position", makeFormat(48000, {1, 1}), false},
      {"repeated 0 is fine", makeFormat(48000, {0, 0}), true},
      {"position past the count", withExtraPosition(), false},
      {"int 32", makeFormat(48000, {1, 5}, 32, aud::kIntBigEndian), false},
      {"int 8", makeFormat(48000, {1, 5}, 8, aud::kIntLittleEndian), false},
      {"float 16", makeFormat(48000, {1, 5}, 16, aud::kFloatNative), false},
      {"coding 3", makeFormat(48000, {1, 5}, 16, 3), false},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.format.isValid(), c.valid);
  }
}

struct RateCase {
  int rate;
  // The rate that standardized() has to choose for rate.
  int standard;
};

TEST(AudioFormat, StandardizedRateIsSmallestStandardNotBelow) {
  // 45000 goes up to 48000 and 22051 to 24000, while 96000 has no standard rate above it and comes
  // down to 48000.
  const RateCase cases[] = {
      {44100, 44100}, {45000, 48000}, {96000, 48000}, {7000, 8000},
      {8000, 8000},   {48000, 48000}, {1, 8000},      {22051, 24000},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rate);
    // Uses a depth and coding other than the defaults, so the checks below can tell kept fields
    // from reset ones.
    aud::AudioFormat f = makeFormat(c.rate, {1, 5}, 24, aud::kIntLittleEndian);
    aud::AudioFormat s = f.standardized();
    EXPECT_EQ(s.sampleRate, c.standard);
    EXPECT_TRUE(s.equalChannels(f));
    EXPECT_EQ(s.depth, 24);
    EXPECT_EQ(s.coding, aud::kIntLittleEndian);
    // A rate counts as standard exactly when standardizing leaves it alone.
    EXPECT_EQ(aud::AudioFormat::isStandardRate(c.rate), c.rate == c.standard);
  }
}

struct LayoutCase {
  const char* what;
  aud::AudioFormat format;
  // The expected positions, written the way layout() prints them.
  const char* standard;
};

TEST(AudioFormat, StandardizedLayoutKeepsAsManyFedChannels) {
  // The result has a standard order as well as a standard set: swapped stereo comes back as 1,5
  // and the front three as 1,5,3. A single channel becomes 3 even when it was at 1, and twelve
  // channels come down to six.
  const LayoutCase cases[] = {
      // Mapped to 6 channels these feed front left, centre, front right and
      // rear centre; 5 and 4 channels feed as many, 3 does not.
      {"7.1", makeFormat(48000, {1, 5, 3, 0, 8, 10, 6, 7}), "1,3,5,9"},
      {"standard stereo", makeFormat(48000, {1, 5}), "1,5"},
      {"standard 6", makeFormat(48000, {1, 2, 3, 5, 4, 9}), "1,2,3,5,4,9"},
      {"swapped stereo", makeFormat(48000, {5, 1}), "1,5"},
      {"side pair", makeFormat(48000, {6, 7}), "1,5"},
      {"front three", makeFormat(48000, {1, 3, 5}), "1,5,3"},
      {"centre alone", makeFormat(48000, {1}), "3"},
      {"12 channels", makeFormat(48000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}), "1,2,3,5,4,9"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layout(c.format.standardized()), c.standard);
  }
}

TEST(AudioFormat, StandardLayouts) {
  // Entry n - 1 is the standard layout for n channels.
  const char* layouts[] = {"3", "1,5", "1,5,3", "1,3,5,9", "1,5,3,8,10", "1,2,3,5,4,9"};
  for (int n = 1; n <= 6; n++) {
    SCOPED_TRACE(n);
    // Begins with eight positions filled, so a layout of n channels that left the old ones behind
    // would fail isValid() below.
    aud::AudioFormat f = makeFormat(48000, {1, 2, 3, 4, 5, 6, 7, 8});
    f.setStandardLayout(n);
    EXPECT_EQ(layout(f), layouts[n - 1]);
    EXPECT_TRUE(f.isValid());  // positions past the count were cleared
  }
}

struct ChannelsCase {
  const char* text;
  int channels;  // 0: refused
};

TEST(AudioFormat, ParseChannelsTakesAWholeDecimalFrom1To6) {
  // The whole text has to be digits, so spaces, signs, a hex prefix and trailing letters are
  // refused. A leading zero is accepted, and the twenty nines must be refused instead of
  // overflowing into some small number.
  const ChannelsCase cases[] = {
      {"1", 1}, {"6", 6},  {"2", 2},  {"0", 0},   {"7", 0},    {"", 0},
      {" 2", 0}, {"2 ", 0}, {"+2", 0}, {"-1", 0}, {"2a", 0},   {"0x2", 0},
      {"99999999999999999999", 0},     {"02", 2},
  };
  for (const ChannelsCase& c : cases) {
    SCOPED_TRACE(c.text);
    int n = -1;
    // The overload with an output pointer reports refusal by returning false; the one without
    // throws, and the two have to agree on each text.
    EXPECT_EQ(aud::AudioFormat::parseChannels(c.text, &n), c.channels != 0);
    if (c.channels) {
      EXPECT_EQ(n, c.channels);
      EXPECT_EQ(aud::AudioFormat::parseChannels(c.text), c.channels);
    } else {
      // A try block instead of EXPECT_THROW, because the message and type of the exception are
      // checked too.
      try {
        aud::AudioFormat::parseChannels(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.message(), "Invalid channel count");
        EXPECT_STREQ(e.type(), "BadAudioChannels");
      }
    }
  }
  int n = 0;
  // A null text is refused like a bad one, without an exception.
  EXPECT_FALSE(aud::AudioFormat::parseChannels(nullptr, &n));
}

struct DescribeCase {
  aud::AudioFormat format;
  const char* text;
};

TEST(AudioFormat, DescribeNamesLayoutDepthCodingAndRate) {
  // Four channels have three different names depending on their positions, so the count alone does
  // not decide the name. An unnamed set falls back to "unknown" after its count, as {3, 0, 0}
  // does.
  const DescribeCase cases[] = {
      {makeFormat(48000, {1, 5}), "stereo 16-bit int 48000Hz"},
      {makeFormat(8000, {3}, 24, aud::kIntLittleEndian), "mono 24-bit int 8000Hz"},
      {makeFormat(44100, {1, 5}, 32, aud::kFloatNative), "stereo 32-bit float 44100Hz"},
      {makeFormat(48000, {1, 5, 8, 10}), "4.0 quadriphonic 16-bit int 48000Hz"},
      {makeFormat(48000, {1, 3, 5, 9}), "4.0 surround 16-bit int 48000Hz"},
      {makeFormat(48000, {1, 5, 6, 7}), "4.0 side 16-bit int 48000Hz"},
      {makeFormat(48000, {6, 7, 8}), "3.0 unknown 16-bit int 48000Hz"},
      {makeFormat(48000, {1, 5, 3}), "3.0 stereo 16-bit int 48000Hz"},
      {makeFormat(48000, {3, 0, 0}), "3.0 unknown 16-bit int 48000Hz"},
      {makeFormat(48000, {1, 2, 3, 5, 4, 9}), "6.0 surround 16-bit int 48000Hz"},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as an empty string because describe() appends to what the buffer already holds.
    char buffer[128] = "";
    c.format.describe(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(AudioFormat, DescribeAppendsAndCutsAtTheBuffer) {
  aud::AudioFormat f = makeFormat(48000, {1, 5});
  struct Case {
    // The buffer size passed to describe(), which includes the terminator.
    size_t size;
    const char* before;
    const char* after;
  };
  // Size 12 leaves room for 11 characters: "ab" and the first 9 of the description make "abstereo
  // 16". Size 1 has room for the terminator alone.
  const Case cases[] = {
      {128, "Format: ", "Format: stereo 16-bit int 48000Hz"},
      {8, "", "stereo "},
      {12, "ab", "abstereo 16"},
      {3, "abc", "ab"},  // already full: left as it is, terminated
      {1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Eight spare bytes of 'X' follow the stated size, so a write past it lands in memory the test
    // owns and can be seen.
    std::vector<char> buffer(c.size + 8, 'X');
    strncpy(buffer.data(), c.before, c.size);
    // strncpy() adds no terminator when the text fills the size, as "abc" does in 3 bytes. This
    // line cuts it to "ab", giving describe() a full but terminated buffer.
    buffer[c.size - 1] = '\0';
    f.describe(buffer.data(), c.size);
    EXPECT_STREQ(buffer.data(), c.after);
    EXPECT_EQ(buffer[c.size], 'X');  // nothing written past the size
  }
}

TEST(AudioFormat, WireFormRoundTripsAtEverySplit) {
  // The last entry has the largest rate an int holds and twelve channels, so it covers the top of
  // both ranges.
  const aud::AudioFormat formats[] = {
      aud::AudioFormat::defaultFormat(),
      makeFormat(44100, {1, 5, 3, 0, 8, 10, 6, 7}, 24, aud::kIntLittleEndian),
      makeFormat(96000, {3}, 32, aud::kFloatNative),
      makeFormat(0x7FFFFFFF, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
  };
  for (const aud::AudioFormat& f : formats) {
    rdr::MemOutStream out;
    f.write(out);
    std::vector<uint8_t> bytes(out.data(), out.data() + out.length());
    // Four bytes of rate, one of channel count, one for each position, then depth and coding: 9
    // bytes for stereo, 19 for twelve channels.
    ASSERT_EQ(bytes.size(), 4u + 1 + f.channels + 2);
    EXPECT_EQ(bytes[0], uint8_t(f.sampleRate >> 24));  // big-endian rate
    EXPECT_EQ(bytes[3], uint8_t(f.sampleRate));
    rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(aud::AudioFormat::read(in) == f);
    // The reader has to stop right after the coding byte, since other data may follow a format in
    // a stream.
    EXPECT_TRUE(in.atEnd());
    // Tries each proper prefix, from no bytes up to all but the last, so running out inside a
    // field raises EndOfStream wherever the cut falls.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
      SCOPED_TRACE(cut);
      rdr::MemInStream part(bytes.data(), static_cast<int>(cut));
      EXPECT_THROW(aud::AudioFormat::read(part), rdr::EndOfStream);
    }
  }
}

struct BadWireCase {
  const char* what;
  std::vector<uint8_t> bytes;
};

TEST(AudioFormat, BadWireFormRaises) {
  // Each entry is complete in length and has one thing wrong. The rate bytes 0, 0, 0xBB, 0x80 are
  // 48000, while 0x80, 0, 0, 0 is one more than the largest int.
  const BadWireCase cases[] = {
      {"rate 0", {0, 0, 0, 0, 2, 1, 5, 16, 0}},
      {"rate above int range", {0x80, 0, 0, 0, 2, 1, 5, 16, 0}},
      {"0 channels", {0, 0, 0xBB, 0x80, 0, 16, 0}},
      {"13 channels", {0, 0, 0xBB, 0x80, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0}},
      {"position 11", {0, 0, 0xBB, 0x80, 2, 1, 11, 16, 0}},
      {"repeated position", {0, 0, 0xBB, 0x80, 2, 5, 5, 16, 0}},
      {"depth 8", {0, 0, 0xBB, 0x80, 2, 1, 5, 8, 0}},
      {"float 16", {0, 0, 0xBB, 0x80, 2, 1, 5, 16, 2}},
      {"int 32", {0, 0, 0xBB, 0x80, 2, 1, 5, 32, 1}},
      {"coding 3", {0, 0, 0xBB, 0x80, 2, 1, 5, 16, 3}},
  };
  for (const BadWireCase& c : cases) {
    SCOPED_TRACE(c.what);
    rdr::MemInStream in(c.bytes.data(), static_cast<int>(c.bytes.size()));
    try {
      aud::AudioFormat::read(in);
      ADD_FAILURE() << "accepted";
    } catch (const rdr::EndOfStream&) {
      ADD_FAILURE() << "read past the format";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.type(), "BadAudioFormat");
      // rfind() with position 0 matches just at the start, so this tests the prefix and leaves the
      // rest of the message free.
      EXPECT_EQ(std::string(e.message()).rfind("Invalid audio format", 0), 0u) << e.message();
    }
  }
}

// 24-bit little-endian: a sample whose only nonzero byte is the low one.
TEST(AudioFormat, IsSilentLooksAtEverySampleByte) {
  struct Case {
    const char* what;
    aud::AudioFormat format;
    std::vector<uint8_t> bytes;
    bool silent;
  };
  // The float limit for silence lies between these two levels, and the negative value checks that
  // the size counts and not the sign.
  float quiet = 4.5e-5f, loud = 4.6e-5f, negLoud = -4.6e-5f;
  // Copies floats to bytes in the host's own order, which is how the native float coding stores
  // them.
  auto floats = [](std::initializer_list<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  const Case cases[] = {
      {"zero 16", makeFormat(48000, {1, 5}), {0, 0, 0, 0}, true},
      {"16 low byte", makeFormat(48000, {1, 5}), {0, 0, 0, 1}, false},
      {"24 LE low byte", makeFormat(48000, {3}, 24, aud::kIntLittleEndian), {0, 0, 0, 1, 0, 0}, false},
      {"24 BE zero", makeFormat(48000, {3}, 24), {0, 0, 0, 0, 0, 0}, true},
      {"float quiet", makeFormat(48000, {1, 5}, 32, aud::kFloatNative), floats({quiet, -quiet}), true},
      {"float loud", makeFormat(48000, {1, 5}, 32, aud::kFloatNative), floats({quiet, loud}), false},
      {"float negative", makeFormat(48000, {1, 5}, 32, aud::kFloatNative), floats({negLoud, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Derived from the block length, so that the table needs no frame count: 6 bytes of 24-bit
    // mono are 2 frames, 8 bytes of float stereo are 1.
    int frames = static_cast<int>(c.bytes.size()) / c.format.frameSize();
    EXPECT_EQ(c.format.isSilent(c.bytes.data(), frames), c.silent);
    // No frames count as silence, even when the block passed in is loud.
    EXPECT_TRUE(c.format.isSilent(c.bytes.data(), 0));
  }
}

TEST(AudioFormat, SamplesScaleByDepth) {
  struct Case {
    const char* what;
    aud::AudioFormat format;
    std::vector<uint8_t> bytes;
    float value;
  };
  // Reading divides by 32768 or 8388608, so the lowest value is exactly -1 while the highest stays
  // just under 1. The bytes 0x00, 0x40 in little-endian are 16384, or 0.5.
  const Case cases[] = {
      {"16 BE max", makeFormat(48000, {3}), {0x7F, 0xFF}, 32767.0f / 32768},
      {"16 BE min", makeFormat(48000, {3}), {0x80, 0x00}, -1.0f},
      {"16 LE", makeFormat(48000, {3}, 16, aud::kIntLittleEndian), {0x00, 0x40}, 0.5f},
      {"24 BE", makeFormat(48000, {3}, 24), {0xC0, 0x00, 0x00}, -0.5f},
      {"24 LE", makeFormat(48000, {3}, 24, aud::kIntLittleEndian), {0x01, 0x00, 0x00}, 1.0f / 8388608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(c.format.readSample(c.bytes.data(), 0), c.value);
    std::vector<uint8_t> out(c.bytes.size());
    // Writing scales by the largest positive value, so only the exact
    // multiples round-trip: check the written value reads back close.
    c.format.writeSample(out.data(), 0, c.value);
    // The tolerance is one 16-bit step, and -1 uses all of it: it is written as -32767, which
    // reads back as -32767 / 32768.
    EXPECT_NEAR(c.format.readSample(out.data(), 0), c.value, 1.0 / 32768);
  }
}

TEST(AudioFormat, RmsPerChannelAndEmpty) {
  aud::AudioFormat f = makeFormat(48000, {1, 5}, 32, aud::kFloatNative);
  // Left a full-scale square wave, right silent.
  float block[] = {1.0f, 0, -1.0f, 0, 1.0f, 0, -1.0f, 0};
  EXPECT_FLOAT_EQ(f.rms(block, 4, 0), 1.0f);
  EXPECT_FLOAT_EQ(f.rms(block, 4, 1), 0.0f);
  // Zero frames have to give 0, where dividing by the frame count would give NaN.
  EXPECT_FLOAT_EQ(f.rms(block, 0, 0), 0.0f);
  aud::AudioFormat i16 = makeFormat(48000, {3});
  // The samples 0x4000 and 0xC000 are 0.5 and -0.5; squaring removes the sign, so the rms is 0.5.
  uint8_t half[] = {0x40, 0x00, 0xC0, 0x00};
  EXPECT_FLOAT_EQ(i16.rms(half, 2, 0), 0.5f);
}

TEST(AudioFormat, FadeInRampsFromSilence) {
  aud::AudioFormat f16 = makeFormat(48000, {1, 5}, 16, aud::kIntLittleEndian);
  int16_t block[8];
  // The lowest 16-bit value divides evenly by 8, so the expected ramp has no rounding in it.
  for (int16_t& s : block) s = -32768;
  f16.fadeIn(block, 4);
  for (int j = 0; j < 8; j++) {
    SCOPED_TRACE(j);
    // The ramp rises by sample, not by frame: with 8 samples the gains are 0, 1/8, 2/8 up to 7/8,
    // so the second sample is -4096 and the block ends short of full level.
    EXPECT_EQ(block[j], -32768 * j / 8);
  }
  aud::AudioFormat ff = makeFormat(48000, {3}, 32, aud::kFloatNative);
  float fl[4] = {1, 1, 1, 1};
  ff.fadeIn(fl, 4);
  // With four mono samples the steps are quarters, so the last one is 0.75 and not 1.
  EXPECT_FLOAT_EQ(fl[0], 0.0f);
  EXPECT_FLOAT_EQ(fl[2], 0.5f);
  EXPECT_FLOAT_EQ(fl[3], 0.75f);
}

TEST(AudioFormat, FillSilenceAndRead16BE) {
  aud::AudioFormat f = makeFormat(48000, {1, 5}, 32, aud::kFloatNative);
  float block[6] = {1, 1, 1, 1, 1, 1};
  f.fillSilence(block, 3);
  EXPECT_TRUE(f.isSilent(block, 3));
  // Three big-endian samples for one channel: 0.5, -0.5 and the largest positive value.
  const uint8_t wire[] = {0x40, 0x00, 0xC0, 0x00, 0x7F, 0xFF};
  struct Case {
    float gain;
    float first;
  };
  // Half of 0.004 would be 0.002, yet 0 is expected, so gains this close to zero are treated as
  // silence with either sign. A gain of -1 inverts the samples.
  const Case cases[] = {{1.0f, 0.5f}, {0.5f, 0.25f}, {0.004f, 0.0f}, {-0.004f, 0.0f}, {-1.0f, -0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    // Filled with 9, which none of the gains can produce, so an untouched slot is easy to tell
    // from a written one.
    float out[6] = {9, 9, 9, 9, 9, 9};
    rdr::MemInStream in(wire, sizeof(wire));
    // Reads three samples into channel 1 of a stereo block, so they land in out[1], out[3] and
    // out[5].
    f.read16BE(in, out, 3, 1, c.gain);
    EXPECT_TRUE(in.atEnd());  // a silent channel still consumes its samples
    EXPECT_FLOAT_EQ(out[1], c.first);
    EXPECT_FLOAT_EQ(out[3], -c.first);
    EXPECT_FLOAT_EQ(out[0], 9);  // the other channel untouched
  }
}

TEST(AudioFormat, CrossfadeGoesFromOneBlockToTheOther) {
  aud::AudioFormat f = makeFormat(48000, {3}, 32, aud::kFloatNative);
  float prev[3] = {1, 1, 1};
  float next[3] = {0, 0, 0};
  // The result replaces the second block; the first is the one being faded out.
  f.crossfade(prev, next, 3);
  // For three frames the share of the old block is 3/4, 2/4 and 1/4, so neither end of the blend
  // repeats a block at full weight.
  EXPECT_FLOAT_EQ(next[0], 0.75f);
  EXPECT_FLOAT_EQ(next[1], 0.5f);
  EXPECT_FLOAT_EQ(next[2], 0.25f);
}

TEST(AudioFormat, ChangesRateAndMixesChannels) {
  struct Case {
    const char* what;
    aud::AudioFormat from, to;
    bool rate, mixes;
  };
  // Mixing means needing gains other than 0 and 1. Swapping channels or adding a silent centre
  // just moves samples, so it does not count, while going to or from mono does. The first pair
  // differs in depth, which affects neither answer.
  const Case cases[] = {
      {"same", makeFormat(48000, {1, 5}), makeFormat(48000, {1, 5}, 24), false, false},
      {"rate", makeFormat(44100, {1, 5}), makeFormat(48000, {1, 5}), true, false},
      {"swap", makeFormat(48000, {1, 5}), makeFormat(48000, {5, 1}), false, false},
      {"add centre", makeFormat(48000, {1, 5}), makeFormat(48000, {1, 5, 3}), false, false},
      {"to mono", makeFormat(48000, {1, 5}), makeFormat(48000, {3}), false, true},
      {"from mono", makeFormat(48000, {3}), makeFormat(48000, {1, 5}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.from.changesRate(c.to), c.rate);
    EXPECT_EQ(c.from.mixesChannels(c.to), c.mixes);
  }
}

}  // namespace
