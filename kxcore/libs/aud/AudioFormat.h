#pragma once

#include <cstddef>
#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace aud {

// Speaker positions of a channel; 0 is a channel without one (such as a
// low-frequency channel).
enum SpeakerPosition : uint8_t {
  kNoPosition = 0,
  kFrontLeft = 1,
  kFrontLeftOfCentre = 2,
  kFrontCentre = 3,
  kFrontRightOfCentre = 4,
  kFrontRight = 5,
  kSideLeft = 6,
  kSideRight = 7,
  kRearLeft = 8,
  kRearCentre = 9,
  kRearRight = 10,
};

// Sample codings.
enum SampleCoding : int32_t {
  kIntBigEndian = 0,  // network order, as RTP L16/L24 carry it
  kIntLittleEndian = 1,
  kFloatNative = 2,  // 32-bit float in the machine's order
};

constexpr int kMaxChannels = 12;

// What a block of interleaved samples is: a plain 28-byte value. 24-bit
// samples take 3 bytes.
struct AudioFormat {
  int32_t sampleRate = 0;
  int32_t channels = 0;
  uint8_t positions[kMaxChannels] = {};  // entries beyond channels are 0
  int32_t depth = 0;                     // 16 or 24 for integers, 32 for float
  int32_t coding = kIntBigEndian;

  // 48000 Hz stereo (front left, front right), 16-bit big-endian.
  static AudioFormat defaultFormat();

  bool isValid() const;
  // Same channel count and positions.
  bool equalChannels(const AudioFormat& other) const;
  // Rate, channels, positions, depth and coding all equal.
  bool operator==(const AudioFormat& other) const;
  int frameSize() const { return channels * depth / 8; }

  static bool isStandardRate(int rate);
  // n: 1-6.
  void setStandardLayout(int n);
  // The format offered for a capture in this format; asserts isValid().
  AudioFormat standardized() const;

  // A whole decimal text from 1 to 6; raises plat::Exception "Invalid channel
  // count" (type "BadAudioChannels") otherwise.
  static int parseChannels(const char* text);
  // As parseChannels, false instead of raising.
  static bool parseChannels(const char* text, int* channels);

  // Appends "stereo 16-bit int 48000Hz" and the like to the NUL-terminated
  // text in buffer (size bytes), cut on a character boundary.
  void describe(char* buffer, size_t size) const;

  // Block operations on frames interleaved in this format.
  bool isSilent(const void* data, int frames) const;
  float rms(const void* data, int frames, int channel) const;
  void fadeIn(void* data, int frames) const;
  // One level line per block on standard error.
  void printMeter(const void* data, int frames) const;
  void fillSilence(void* data, int frames) const;
  // One sample scaled to -1..1, and back (truncated and clamped).
  float readSample(const void* data, int index) const;
  void writeSample(void* data, int index, float value) const;
  // Reads frames 16-bit big-endian samples from in into one channel of
  // data, times gain; |gain| < 0.005 writes silence.
  void read16BE(rdr::InStream& in, void* data, int frames, int channel, float gain) const;
  // Fades frames frames of prev (the end of one block) linearly into the
  // first frames frames of next, in place in next.
  void crossfade(const void* prev, void* next, int frames) const;
  // Whether converting to other changes the rate, or must mix rather than
  // copy channels.
  bool changesRate(const AudioFormat& other) const;
  bool mixesChannels(const AudioFormat& other) const;

  // Wire form: rate (u32 big-endian), channel count (u8), one u8 position per
  // channel, depth (u8), coding (u8).
  void write(rdr::OutStream& out) const;
  // Raises plat::Exception "Invalid audio format" (type "BadAudioFormat")
  // on a format that does not pass isValid().
  static AudioFormat read(rdr::InStream& in);
};

static_assert(sizeof(AudioFormat) == 28);

}  // namespace aud
