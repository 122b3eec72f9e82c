/*
 * Works out how much of each input channel goes to each output channel. A channel whose position
 * exists in the output goes straight there; otherwise the first usable entry of a fallback table
 * applies. The gains are then scaled down if a row could clip, and a map of plain copies also gets
 * an index list.
 */
#include "aud/impl/ChannelMap.h"

namespace aud {
namespace impl {

namespace {

// Sends a channel to position q1 with gain g1 and, unless q2 is 0, also to q2 with gain g2.
struct Fallback {
  int q1;
  float g1;
  int q2;  // 0: a single position
  float g2;
};

// Pairs used for a split have squares adding up to about 1 (0.71 and 0.71, 0.87 and 0.5), which
// roughly keeps the power.
constexpr float k71 = 0.71f;
constexpr float k87 = 0.87f;
constexpr float k50 = 0.5f;

// Where a position goes when the output lacks it, the entries tried in order.
struct FallbackList {
  Fallback entries[4];
  int count;
};

// Indexed by SpeakerPosition. Fallbacks are not chained: if no entry fits, the channel is dropped.
const FallbackList kFallbacks[11] = {
    {{}, 0},
    /* 1 front left */ {{{3, 1.0f, 0, 0}}, 1},
    /* 2 front left of centre */
    {{{1, k71, 3, k71}, {1, k87, 5, k50}, {3, 1.0f, 0, 0}}, 3},
    /* 3 front centre */ {{{1, k71, 5, k71}}, 1},
    /* 4 front right of centre */
    {{{5, k71, 3, k71}, {5, k87, 1, k50}, {3, 1.0f, 0, 0}}, 3},
    /* 5 front right */ {{{3, 1.0f, 0, 0}}, 1},
    /* 6 side left */ {{{8, 1.0f, 0, 0}, {9, 1.0f, 0, 0}, {1, 1.0f, 0, 0}, {3, 1.0f, 0, 0}}, 4},
    /* 7 side right */ {{{10, 1.0f, 0, 0}, {9, 1.0f, 0, 0}, {5, 1.0f, 0, 0}, {3, 1.0f, 0, 0}}, 4},
    /* 8 rear left */ {{{6, 1.0f, 0, 0}, {9, 1.0f, 0, 0}, {1, 1.0f, 0, 0}, {3, 1.0f, 0, 0}}, 4},
    /* 9 rear centre */
    {{{8, k71, 10, k71}, {6, k71, 7, k71}, {1, k71, 5, k71}, {3, 1.0f, 0, 0}}, 4},
    /* 10 rear right */ {{{7, 1.0f, 0, 0}, {9, 1.0f, 0, 0}, {5, 1.0f, 0, 0}, {3, 1.0f, 0, 0}}, 4},
};

}  // namespace

int ChannelMap::fedOutputs() const {
  int fed = 0;
  for (int o = 0; o < outChannels; o++) {
    for (int i = 0; i < inChannels; i++) {
      if (gain(o, i) != 0) {
        fed++;
        break;
      }
    }
  }
  return fed;
}

ChannelMap buildChannelMap(const AudioFormat& in, const AudioFormat& out) {
  ChannelMap map;
  map.inChannels = in.channels;
  map.outChannels = out.channels;
  map.gains.assign(static_cast<size_t>(in.channels) * out.channels, 0.0f);

  int outIndex[12];
  for (int& o : outIndex)
    o = -1;
  for (int o = 0; o < out.channels; o++) {
    int p = out.positions[o];
    // The first output with a position wins if it occurs twice.
    if (p > 0 && p <= 10 && outIndex[p] < 0) outIndex[p] = o;
  }

  for (int i = 0; i < in.channels; i++) {
    int p = in.positions[i];
    if (p < 1 || p > 10) continue;  // no position (a low-frequency channel): dropped
    if (outIndex[p] >= 0) {
      map.gains[outIndex[p] * in.channels + i] = 1.0f;
      continue;
    }
    const FallbackList& list = kFallbacks[p];
    for (int e = 0; e < list.count; e++) {
      const Fallback& f = list.entries[e];
      // An entry counts only if all its positions exist in the output.
      if (outIndex[f.q1] < 0 || (f.q2 != 0 && outIndex[f.q2] < 0)) continue;
      map.gains[outIndex[f.q1] * in.channels + i] += f.g1;
      if (f.q2 != 0) map.gains[outIndex[f.q2] * in.channels + i] += f.g2;
      break;
    }
  }

  float largest = 0;
  for (int o = 0; o < out.channels; o++) {
    float sum = 0;
    for (int i = 0; i < in.channels; i++)
      sum += map.gain(o, i);
    if (sum > largest) largest = sum;
  }
  // One divisor for the whole map keeps the balance between channels. From the standard 5-channel
  // layout to stereo, left sums to 1 + 0.71 + 1 = 2.71, so its gains become about 0.37, 0.26 and
  // 0.37.
  if (largest > 1.0f) {
    for (float& g : map.gains)
      g /= largest;
  }

  bool copyOnly = true;
  for (float g : map.gains) {
    if (g != 0.0f && g != 1.0f) copyOnly = false;
  }
  // Two gains of 1 in a row would have been scaled above, so a row here has at most one source and
  // the first match suffices.
  if (copyOnly) {
    map.indices.assign(out.channels, -1);
    for (int o = 0; o < out.channels; o++) {
      for (int i = 0; i < in.channels; i++) {
        if (map.gain(o, i) != 0) {
          map.indices[o] = i;
          break;
        }
      }
    }
  }
  return map;
}

}  // namespace impl
}  // namespace aud
