#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aud/AudioFormat.h"
#include "plat/NonCopyable.h"

namespace plat {
class IntParameter;
}

namespace aud {

namespace impl {
struct ChannelMap;
class SpeexResampler;
}  // namespace impl

// Converts interleaved blocks from one valid format to another: channel
// layout (mixing or selecting), sample rate (linear interpolation or the
// speexdsp resampler) and sample depth and coding. Made for one pair of
// formats; one stream at a time.
class AudioConverter : plat::NonCopyable {
 public:
  // Both formats must pass isValid(). Reads AudioResampleQuality.
  AudioConverter(const AudioFormat& inFmt, const AudioFormat& outFmt);
  ~AudioConverter();

  // The converted block, valid until the next call: data itself when the
  // formats are equal. Raises plat::Exception when the resampler fails.
  const void* convert(const void* data, int frames, int& outFrames);
  // Starts a new stream: forgets the resampler's history.
  void reset();

  const AudioFormat& inFormat() const { return inFmt_; }
  const AudioFormat& outFormat() const { return outFmt_; }
  int quality() const { return quality_; }

  // -1: linear interpolation; 0-10: the speexdsp resampler at that quality.
  static plat::IntParameter& resampleQualityParam();

 private:
  // Each step converts from *fmt to its target, updates *fmt and returns the
  // step's output (data itself when there was nothing to do).
  const void* convertDepth(const void* data, int frames, AudioFormat* fmt, int depth, int coding,
                           std::vector<uint8_t>& buffer);
  const void* mapChannels(const void* data, int frames, AudioFormat* fmt);
  const void* changeRate(const void* data, int frames, int& outFrames, AudioFormat* fmt);
  // Returns the frames written to out (room for maxOut frames).
  int resampleLinear(const float* in, int frames, int channels, float* out, int maxOut);

  AudioFormat inFmt_;
  AudioFormat outFmt_;
  int quality_;
  std::unique_ptr<impl::ChannelMap> map_;  // none when the layouts are equal
  // Stage outputs; each grows to what a block needs (at least 1000 bytes)
  // and never shrinks. The depth buffer also takes the float copy made
  // before mixing or resampling.
  std::vector<uint8_t> depthBuf_;
  std::vector<uint8_t> channelBuf_;
  std::vector<uint8_t> rateBuf_;
  std::vector<float> history_;             // the linear resampler's last input frame
  double position_ = 0;                    // the linear resampler's read position
  std::unique_ptr<impl::SpeexResampler> speex_;  // made on first use
};

}  // namespace aud
