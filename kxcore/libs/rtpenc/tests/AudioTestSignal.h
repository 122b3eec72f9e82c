/*
 * Makes interleaved tones and silence for the encoder tests, measures the sound that comes back
 * and records the payloads. The tone carries its phase by frame number, so blocks made separately
 * join into one wave.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "TestFormats.h"
#include "aud/AudioFormat.h"
#include "rtp/AudioEncoder.h"

namespace rtpenctest {

using audtest::format;

// frames interleaved frames of a sine tone in fmt, the same on every
// channel, its phase counted from frame 0 of the stream.
inline std::vector<uint8_t> tone(const aud::AudioFormat& fmt, int frames, double freq,
                                 double amplitude, uint64_t firstFrame = 0) {
  std::vector<uint8_t> data(size_t(frames) * size_t(fmt.frameSize()));
  for (int i = 0; i < frames; i++) {
    // Time comes from the absolute frame number rather than a running sum: at 48000 Hz a block
    // starting at frame 480 begins at exactly 0.01 s.
    double t = double(firstFrame + uint64_t(i)) / fmt.sampleRate;
    float v = float(amplitude * std::sin(2 * M_PI * freq * t));
    for (int c = 0; c < fmt.channels; c++)
      fmt.writeSample(data.data(), i * fmt.channels + c, v);
  }
  return data;
}

inline std::vector<uint8_t> silence(const aud::AudioFormat& fmt, int frames) {
  std::vector<uint8_t> data(size_t(frames) * size_t(fmt.frameSize()));
  fmt.fillSilence(data.data(), frames);
  return data;
}

// The frequency of a steady tone from its upward zero crossings.
inline double crossingFrequency(const std::vector<float>& s, int rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); i++) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Interpolates between the two samples: -0.2 at 10 and 0.6 at 11 cross at 10.25.
      double at = double(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
      if (first < 0) first = at;
      last = at;
      crossings++;
    }
  }
  // One crossing bounds no period, so the result is 0.
  if (crossings < 2) return 0;
  // Crossings at 10.25 and 58.25 span one period of 48 samples, 1000 Hz at 48000.
  return (crossings - 1) * rate / (last - first);
}

inline double rms(const std::vector<float>& s) {
  double sum = 0;
  for (float v : s)
    sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

struct Payload {
  bool marker;
  uint64_t rtpTime;
  std::vector<uint8_t> bytes;
  // Lets whole payload lists be compared at once.
  bool operator==(const Payload&) const = default;
};

// GoogleTest finds this by argument type and prints it in failure messages.
inline void PrintTo(const Payload& p, std::ostream* os) {
  *os << (p.marker ? "M " : "") << p.rtpTime << ": " << p.bytes.size() << " bytes";
}

// Keeps every payload, numbering them from 0.
class RecordingCallback : public rtp::AudioEncoder::Callback {
 public:
  uint16_t packetReady(bool marker, uint64_t rtpTime, int size, const uint8_t* payload) override {
    // Copies the bytes, so the record does not depend on the encoder's buffer.
    payloads.push_back(Payload{marker, rtpTime, std::vector<uint8_t>(payload, payload + size)});
    return seq++;
  }

  std::vector<Payload> payloads;
  uint16_t seq = 0;
};

}  // namespace rtpenctest
