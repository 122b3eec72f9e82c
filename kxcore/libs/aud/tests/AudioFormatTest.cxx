#include <gtest/gtest.h>

#include "aud/AudioFormat.h"

namespace {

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

struct RateCase {
  int rate;
  int standard;
};

const RateCase kRates[] = {
    {44100, 44100}, {45000, 48000}, {96000, 48000}, {7000, 8000},
    {8000, 8000},   {48000, 48000}, {1, 8000},      {22051, 24000},
};

TEST(AudioFormat, StandardizedRateIsSmallestStandardNotBelow) {
  for (const RateCase& c : kRates) {
    SCOPED_TRACE(c.rate);
    aud::AudioFormat f = makeFormat(c.rate, {1, 5});
    aud::AudioFormat s = f.standardized();
    EXPECT_EQ(s.sampleRate, c.standard);
    EXPECT_TRUE(s.equalChannels(f));
    EXPECT_EQ(s.depth, f.depth);
    EXPECT_EQ(s.coding, f.coding);
  }
}

}  // namespace
