/*
 * Describes interleaved audio blocks and works on them: formats are validated, matched to a
 * standard one, put into words and carried over a stream, and samples are measured, faded and
 * mixed. Code that needs sample values goes through readSample and writeSample, which choose a
 * loader or storer from depth and coding, so the format should pass isValid() first. Questions
 * about layouts are settled by comparing the whole positions array or by asking
 * impl::buildChannelMap what a conversion would do. read() validates what arrives before returning
 * it, while write() sends the fields unchecked.
 */
#include "aud/AudioFormat.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "aud/impl/ChannelMap.h"
#include "aud/impl/Samples.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace aud {

namespace {

// Ascending order matters: standardized() takes the first rate that is not below the source's.
const int kStandardRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};

// Indexed directly by channel count, hence the empty row 0. The order within a row is the order of
// the channels in a frame.
const uint8_t kStandardLayouts[7][6] = {
    {},
    {kFrontCentre},
    {kFrontLeft, kFrontRight},
    {kFrontLeft, kFrontRight, kFrontCentre},
    {kFrontLeft, kFrontCentre, kFrontRight, kRearCentre},
    {kFrontLeft, kFrontRight, kFrontCentre, kRearLeft, kRearRight},
    {kFrontLeft, kFrontLeftOfCentre, kFrontCentre, kFrontRight, kFrontRightOfCentre, kRearCentre},
};

// Below this a float sample counts as silence: about half a 16-bit step.
constexpr float kSilenceLevel = 4.578e-5f;

class BadAudioChannels : public plat::Exception {
 public:
  BadAudioChannels() noexcept : Exception("Invalid channel count") { setType("BadAudioChannels"); }
};

class BadAudioFormat : public plat::Exception {
 public:
  explicit BadAudioFormat(const char* detail) noexcept : Exception("Invalid audio format") {
    setType("BadAudioFormat");
    appendDetailf("%s", detail);
  }
};

int bytesPerSample(const AudioFormat& f) {
  return f.depth / 8;
}

// The whole text, at most max bytes: "..." is never written past it.
void appendText(char* buffer, size_t size, const char* text) {
  if (size == 0) return;
  size_t used = strnlen(buffer, size);
  if (used >= size) return;
  size_t room = size - 1 - used;
  size_t len = strlen(text);
  if (len > room) {
    len = room;
    // Never leave half a UTF-8 sequence.
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
      len--;
  }
  memcpy(buffer + used, text, len);
  buffer[used + len] = '\0';
}

}  // namespace

AudioFormat AudioFormat::defaultFormat() {
  AudioFormat f;
  f.sampleRate = 48000;
  f.setStandardLayout(2);
  f.depth = 16;
  f.coding = kIntBigEndian;
  return f;
}

// The channel count is checked first because it bounds the loops over positions. Position 0 may
// occur repeatedly, but a real position only once, since a channel map has one slot per position.
bool AudioFormat::isValid() const {
  if (sampleRate <= 0 || channels < 1 || channels > kMaxChannels) return false;
  bool seen[11] = {};
  for (int i = 0; i < channels; i++) {
    int p = positions[i];
    if (p == 0) continue;
    if (p > 10 || seen[p]) return false;
    seen[p] = true;
  }
  // equalChannels() compares the whole array, so leftovers here would make equal layouts differ.
  for (int i = channels; i < kMaxChannels; i++) {
    if (positions[i] != 0) return false;
  }
  if (coding == kIntBigEndian || coding == kIntLittleEndian) return depth == 16 || depth == 24;
  return coding == kFloatNative && depth == 32;
}

// Order counts: left, right and right, left are different layouts.
bool AudioFormat::equalChannels(const AudioFormat& other) const {
  return channels == other.channels && memcmp(positions, other.positions, sizeof(positions)) == 0;
}

bool AudioFormat::operator==(const AudioFormat& other) const {
  return sampleRate == other.sampleRate && equalChannels(other) && depth == other.depth &&
         coding == other.coding;
}

bool AudioFormat::isStandardRate(int rate) {
  return std::find(std::begin(kStandardRates), std::end(kStandardRates), rate) !=
         std::end(kStandardRates);
}

// Clears the old positions before copying n new ones, so shrinking from 6 channels to 2 leaves no
// stale entries behind.
void AudioFormat::setStandardLayout(int n) {
  PLAT_ASSERT(n >= 1 && n <= 6);
  channels = n;
  memset(positions, 0, sizeof(positions));
  memcpy(positions, kStandardLayouts[n], n);
}

// Starts from the standard layout with the same channel count, at most 6, then shrinks it while no
// fed output is lost. Depth and coding stay as they are.
AudioFormat AudioFormat::standardized() const {
  PLAT_ASSERT(isValid());
  int n = std::min<int>(channels, 6);
  AudioFormat result = *this;
  result.setStandardLayout(n);
  if (channels > 6 || !equalChannels(result)) {
    // Counts the outputs that would carry sound. For front left, front right and a channel without
    // position, the 3-channel layout has fed = 2, as its centre gets nothing; stereo also feeds 2,
    // so stereo is chosen.
    int fed = impl::buildChannelMap(*this, result).fedOutputs();
    // Runs downwards without stopping at a match, so the smallest layout that qualifies is the one
    // kept.
    for (int i = n - 1; i >= 1 && i >= fed; i--) {
      AudioFormat smaller = *this;
      smaller.setStandardLayout(i);
      if (impl::buildChannelMap(*this, smaller).fedOutputs() >= fed) result.setStandardLayout(i);
    }
  }
  // Stands for rates above the table: 96000 becomes 48000, while 12000 is raised to 16000 by the
  // loop.
  result.sampleRate = 48000;
  for (int rate : kStandardRates) {
    if (rate >= sampleRate) {
      result.sampleRate = rate;
      break;
    }
  }
  return result;
}

// Leaves *result alone on failure. Leading zeros are accepted, so "06" gives 6.
bool AudioFormat::parseChannels(const char* text, int* result) {
  if (!text || !*text) return false;
  int value = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Leaving as soon as the value passes 6 also keeps a long run of digits from overflowing the
    // int.
    if (value > 6) return false;
  }
  if (value < 1) return false;
  *result = value;
  return true;
}

int AudioFormat::parseChannels(const char* text) {
  int n = 0;
  if (!parseChannels(text, &n)) throw BadAudioChannels();
  return n;
}

// Also copes with a format that was never filled in: a default one reads "0.0 unknown 0-bit int
// 0Hz".
void AudioFormat::describe(char* buffer, size_t size) const {
  char part[64];
  if (channels == 1) {
    snprintf(part, sizeof(part), "mono ");
  } else if (channels == 2) {
    snprintf(part, sizeof(part), "stereo ");
  } else {
    // The range tests below depend on the numeric order of SpeakerPosition: front 1-5, side 6-7,
    // rear 8-10. The standard 4-channel layout has 3 front and 1 rear, so it is "4.0 surround",
    // not quadriphonic.
    int front = 0, side = 0, rear = 0;
    for (int i = 0; i < channels && i < kMaxChannels; i++) {
      int p = positions[i];
      if (p >= kFrontLeft && p <= kFrontRight)
        front++;
      else if (p == kSideLeft || p == kSideRight)
        side++;
      else if (p >= kRearLeft && p <= kRearRight)
        rear++;
    }
    const char* word;
    if (channels == 4 && front == 2 && rear == 2)
      word = "quadriphonic";
    else if (rear > 0 || side > 0)
      word = rear > 0 && front > 0 ? "surround" : side > 0 && front > 0 ? "side" : "unknown";
    else
      word = front >= 2 ? "stereo" : "unknown";
    snprintf(part, sizeof(part), "%d.0 %s ", channels, word);
  }
  appendText(buffer, size, part);
  snprintf(part, sizeof(part), "%d-bit %s %dHz", depth, coding == kFloatNative ? "float" : "int",
           sampleRate);
  appendText(buffer, size, part);
}

// index counts samples, not frames: channel c of frame k is at k * channels + c.
float AudioFormat::readSample(const void* data, int index) const {
  const uint8_t* p = static_cast<const uint8_t*>(data) + static_cast<size_t>(index) * (depth / 8);
  return impl::kLoadSample[impl::sampleKindOf(depth, coding)](p);
}

// Integer kinds are scaled by 32767 or 8388607 here but divided by 32768 or 8388608 on reading, so
// 32767 read and written back becomes 32766.
void AudioFormat::writeSample(void* data, int index, float value) const {
  uint8_t* p = static_cast<uint8_t*>(data) + static_cast<size_t>(index) * (depth / 8);
  impl::kStoreSample[impl::sampleKindOf(depth, coding)](p, value);
}

// Integer blocks must be exactly zero, which can be tested bytewise whatever the byte order; float
// blocks may hold tiny values. An empty block is silent.
bool AudioFormat::isSilent(const void* data, int frames) const {
  size_t samples = static_cast<size_t>(frames) * channels;
  if (coding == kFloatNative) {
    for (size_t j = 0; j < samples; j++) {
      if (std::fabs(readSample(data, static_cast<int>(j))) > kSilenceLevel) return false;
    }
    return true;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t bytes = samples * bytesPerSample(*this);
  for (size_t j = 0; j < bytes; j++) {
    if (p[j] != 0) return false;
  }
  return true;
}

// Root mean square of one channel, 1 for a constant full-scale signal. No frames gives 0 rather
// than a division by zero.
float AudioFormat::rms(const void* data, int frames, int channel) const {
  PLAT_ASSERT(channel >= 0 && channel < channels);
  if (frames <= 0) return 0;
  double sum = 0;
  for (int k = 0; k < frames; k++) {
    double v = readSample(data, k * channels + channel);
    sum += v * v;
  }
  return static_cast<float>(std::sqrt(sum / frames));
}

// The gain is j / n and advances per sample: the first sample becomes 0 and the last keeps (n - 1)
// / n of its value. With no samples the loop, and so the division, is skipped.
void AudioFormat::fadeIn(void* data, int frames) const {
  const impl::SampleKind kind = impl::sampleKindOf(depth, coding);
  int n = frames * channels;
  for (int j = 0; j < n; j++) {
    float v = readSample(data, j);
    if (coding == kFloatNative) {
      writeSample(data, j, static_cast<float>(static_cast<double>(v) * j / n));
      continue;
    }
    // In the integer domain, so that full-scale samples keep their value.
    int32_t full = depth == 16 ? 32768 : 8388608;
    // Multiplying by full restores the stored integer exactly, as a float holds 24-bit values
    // without loss. At j = n / 2, -32768 becomes -16384.
    double scaled = std::trunc(static_cast<double>(v) * full * j / n);
    scaled = std::clamp(scaled, static_cast<double>(-full), static_cast<double>(full - 1));
    uint8_t* p = static_cast<uint8_t*>(data) + static_cast<size_t>(j) * bytesPerSample(*this);
    impl::kStoreInt[kind](p, static_cast<int32_t>(scaled));
  }
}

// Draws 15 cells and a bar per channel, at most 12 * 16 + 1 = 193 bytes for a valid format, which
// fits line.
void AudioFormat::printMeter(const void* data, int frames) const {
  char line[kMaxChannels * 17 + 2];
  size_t len = 0;
  for (int c = 0; c < channels; c++) {
    // The bar is full from an rms of 0.5; 0.25 gives 7 cells.
    int n = static_cast<int>(30 * rms(data, frames, c));
    n = std::clamp(n, 0, 15);
    for (int i = 0; i < 15; i++)
      line[len++] = i < n ? '=' : ' ';
    line[len++] = '|';
  }
  // Returns the cursor without a line feed, so the next meter overwrites this one.
  line[len++] = '\r';
  // One write, so meters of several threads never interleave within a line.
  ssize_t written = ::write(STDERR_FILENO, line, len);
  (void)written;
}

// frames must not be negative, as the cast would turn it into a huge size.
void AudioFormat::fillSilence(void* data, int frames) const {
  // Zero bytes are silence in every coding, float included.
  memset(data, 0, static_cast<size_t>(frames) * frameSize());
}

// Touches just the given channel, so a block is filled by one call per channel.
void AudioFormat::read16BE(rdr::InStream& in, void* data, int frames, int channel,
                           float gain) const {
  PLAT_ASSERT(channel >= 0 && channel < channels);
  bool silent = std::fabs(gain) < 0.005f;
  for (int k = 0; k < frames; k++) {
    // Read even when silent, to keep the stream in step with the frames.
    int16_t v = static_cast<int16_t>(in.readU16());
    writeSample(data, k * channels + channel, silent ? 0.0f : v * (1.0f / 32768) * gain);
  }
}

// Both blocks must be in this format.
void AudioFormat::crossfade(const void* prev, void* next, int frames) const {
  for (int k = 0; k < frames; k++) {
    // Stays strictly between 0 and 1: three frames get 0.25, 0.5 and 0.75, so each result holds
    // some of both blocks.
    float t = static_cast<float>(k + 1) / (frames + 1);
    for (int c = 0; c < channels; c++) {
      int j = k * channels + c;
      writeSample(next, j, readSample(prev, j) * (1 - t) + readSample(next, j) * t);
    }
  }
}

bool AudioFormat::changesRate(const AudioFormat& other) const {
  return sampleRate != other.sampleRate;
}

// Identical layouts need no map. Otherwise empty indices mean fractional gains, as with stereo to
// mono, where each side contributes 0.5.
bool AudioFormat::mixesChannels(const AudioFormat& other) const {
  if (equalChannels(other)) return false;
  return impl::buildChannelMap(*this, other).indices.empty();
}

// Takes 7 bytes plus one per channel, so 9 for stereo.
void AudioFormat::write(rdr::OutStream& out) const {
  out.writeU32(static_cast<uint32_t>(sampleRate));
  out.writeU8(static_cast<uint8_t>(channels));
  for (int i = 0; i < channels; i++)
    out.writeU8(positions[i]);
  out.writeU8(static_cast<uint8_t>(depth));
  out.writeU8(static_cast<uint8_t>(coding));
}

// Throwing on rate or count happens after 5 bytes, leaving the rest of the record unread.
AudioFormat AudioFormat::read(rdr::InStream& in) {
  AudioFormat f;
  uint32_t rate = in.readU32();
  int n = in.readU8();
  // A larger value would turn negative in the int32_t field.
  if (rate == 0 || rate > 0x7FFFFFFF) throw BadAudioFormat("bad sample rate");
  // Must come before the loop, which would otherwise write past positions.
  if (n < 1 || n > kMaxChannels) throw BadAudioFormat("bad channel count");
  f.sampleRate = static_cast<int32_t>(rate);
  f.channels = n;
  for (int i = 0; i < n; i++)
    f.positions[i] = in.readU8();
  f.depth = in.readU8();
  f.coding = in.readU8();
  if (!f.isValid()) throw BadAudioFormat("bad positions, depth or coding");
  return f;
}

}  // namespace aud
