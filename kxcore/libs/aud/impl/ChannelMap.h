#pragma once

#include <vector>

#include "aud/AudioFormat.h"

namespace aud {
namespace impl {

// The gains that take layout in to layout out: out.channels rows of
// in.channels gains (row = output channel), normalised so that no row sums
// above 1.
struct ChannelMap {
  int inChannels = 0;
  int outChannels = 0;
  std::vector<float> gains;
  // When every gain is 0 or 1: per output channel the input channel to copy,
  // or -1 for silence. Empty otherwise.
  std::vector<int> indices;

  float gain(int out, int in) const { return gains[out * inChannels + in]; }
  // Output channels that receive any input.
  int fedOutputs() const;
};

ChannelMap buildChannelMap(const AudioFormat& in, const AudioFormat& out);

}  // namespace impl
}  // namespace aud
