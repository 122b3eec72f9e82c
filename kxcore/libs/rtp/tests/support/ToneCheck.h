#pragma once

// Reads the sound back out of RTP audio packets, Opus (decoded with
// libopus; the includer links it) or L16, and measures a tone in it.

#include <opus.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace audtest {

// The payload of an RTP packet without extension or CSRCs.
inline std::string payloadOf(const std::string& packet) {
  return packet.size() > 12 ? packet.substr(12) : std::string();
}

// The first channel of big-endian 16-bit payloads, scaled to -1..1.
inline std::vector<float> decodeL16(const std::vector<std::string>& payloads, int channels) {
  std::vector<float> out;
  for (const std::string& p : payloads) {
    const auto* b = reinterpret_cast<const uint8_t*>(p.data());
    for (size_t at = 0; at + size_t(2 * channels) <= p.size(); at += size_t(2 * channels))
      out.push_back(float(int16_t(uint16_t(b[at] << 8 | b[at + 1]))) / 32768.0f);
  }
  return out;
}

// The first channel of stereo Opus payloads at 48000 Hz; a payload that
// does not decode counts as lost (libopus conceals it).
inline std::vector<float> decodeOpus(const std::vector<std::string>& payloads) {
  std::vector<float> out;
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  if (!dec) return out;
  std::vector<float> pcm(5760 * 2);
  for (const std::string& p : payloads) {
    const int n = opus_decode_float(dec, reinterpret_cast<const unsigned char*>(p.data()),
                                    int(p.size()), pcm.data(), 5760, 0);
    for (int i = 0; i < n; i++)
      out.push_back(pcm[size_t(2 * i)]);
  }
  opus_decoder_destroy(dec);
  return out;
}

struct Tone {
  double hz = 0;
  double rms = 0;
};

// Frequency from the rising zero crossings, level as RMS, over the samples
// from skip on.
inline Tone measureTone(const std::vector<float>& s, int rate, size_t skip) {
  Tone t;
  if (s.size() <= skip + 2) return t;
  size_t first = 0, last = 0;
  int crossings = 0;
  double sum = 0;
  for (size_t i = skip + 1; i < s.size(); i++) {
    sum += double(s[i]) * s[i];
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      crossings++;
    }
  }
  if (crossings > 1) t.hz = double(crossings - 1) * rate / double(last - first);
  t.rms = std::sqrt(sum / double(s.size() - skip - 1));
  return t;
}

}  // namespace audtest
