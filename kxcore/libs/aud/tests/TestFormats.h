#pragma once

#include <cstdint>
#include <initializer_list>

#include "aud/AudioFormat.h"

namespace audtest {

// A format with the given speaker positions, one channel each.
inline aud::AudioFormat makeFormat(int rate, std::initializer_list<uint8_t> positions,
                                   int depth = 16, int coding = aud::kIntBigEndian) {
  aud::AudioFormat f;
  f.sampleRate = rate;
  f.channels = static_cast<int>(positions.size());
  int i = 0;
  for (uint8_t p : positions)
    f.positions[i++] = p;
  f.depth = depth;
  f.coding = coding;
  return f;
}

// A format with the standard layout for its channel count.
inline aud::AudioFormat format(int rate, int channels, int depth = 16,
                               int coding = aud::kIntBigEndian) {
  aud::AudioFormat f;
  f.sampleRate = rate;
  f.setStandardLayout(channels);
  f.depth = depth;
  f.coding = coding;
  return f;
}

}  // namespace audtest
