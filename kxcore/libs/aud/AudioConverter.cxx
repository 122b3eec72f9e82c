#include "aud/AudioConverter.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "aud/impl/ChannelMap.h"
#include "aud/impl/Samples.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/ThreadSafeParamGetter.h"

namespace aud {

namespace {

using namespace impl;

plat::IntParameter resampleQuality(
    "AudioResampleQuality",
    "Quality level for resampling operations: -1 to use linear interpolation, 0 to 10 to use the "
    "libspeexdsp resampler (Julius O. Smith method)",
    3, false, nullptr, -1, 10);
// Converters are made on the packetizer threads too.
plat::ThreadSafeParamGetter<int> resampleQualityGetter(resampleQuality);

constexpr size_t kMinBuffer = 1000;

uint8_t* room(std::vector<uint8_t>& buffer, size_t bytes) {
  if (buffer.size() < bytes) buffer.resize(std::max(bytes, kMinBuffer));
  return buffer.data();
}

template <SampleKind In, SampleKind Out>
void convertSamples(const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t j = 0; j < n; j++, in += kSampleBytes<In>, out += kSampleBytes<Out>) {
    if constexpr (In == kF32 || Out == kF32) {
      storeSample<Out>(out, loadSample<In>(in));
    } else {
      int32_t v = loadInt<In>(in);
      if constexpr (kIs24<In> && !kIs24<Out>) v >>= 8;   // the low byte is dropped
      if constexpr (!kIs24<In> && kIs24<Out>) v *= 256;  // the low byte is 0
      storeInt<Out>(out, v);
    }
  }
}

// One nonzero gain of an output channel.
struct MixTerm {
  int in;
  float gain;
};

// Each output sample is the fused multiply-add of its terms.
__attribute__((always_inline)) inline void mixLoop(const float* src, float* dst, int frames,
                                                   int inCh, int outCh, const MixTerm* terms,
                                                   const int* starts) {
  for (int k = 0; k < frames; k++) {
    const float* frame = src + static_cast<size_t>(k) * inCh;
    float* o = dst + static_cast<size_t>(k) * outCh;
    for (int c = 0; c < outCh; c++) {
      float sum = 0;
      for (int t = starts[c]; t < starts[c + 1]; t++)
        sum = fmaf(terms[t].gain, frame[terms[t].in], sum);
      o[c] = sum;
    }
  }
}

// Built for the instruction too, so that machines that have it pay no
// library call per term.
__attribute__((target("fma"))) void mixFramesFma(const float* src, float* dst, int frames, int inCh,
                                                 int outCh, const MixTerm* terms,
                                                 const int* starts) {
  mixLoop(src, dst, frames, inCh, outCh, terms, starts);
}

void mixFramesPlain(const float* src, float* dst, int frames, int inCh, int outCh,
                    const MixTerm* terms, const int* starts) {
  mixLoop(src, dst, frames, inCh, outCh, terms, starts);
}

void mixFrames(const float* src, float* dst, int frames, int inCh, int outCh, const MixTerm* terms,
               const int* starts) {
  static const bool hasFma = __builtin_cpu_supports("fma");
  if (hasFma)
    mixFramesFma(src, dst, frames, inCh, outCh, terms, starts);
  else
    mixFramesPlain(src, dst, frames, inCh, outCh, terms, starts);
}

using ConvertFn = void (*)(const uint8_t*, uint8_t*, size_t);

template <SampleKind In, size_t... Out>
constexpr std::array<ConvertFn, kSampleKinds> row(std::index_sequence<Out...>) {
  return {&convertSamples<In, static_cast<SampleKind>(Out)>...};
}

template <size_t... In>
constexpr std::array<std::array<ConvertFn, kSampleKinds>, kSampleKinds> table(
    std::index_sequence<In...>) {
  return {row<static_cast<SampleKind>(In)>(std::make_index_sequence<kSampleKinds>())...};
}

constexpr auto kConvert = table(std::make_index_sequence<kSampleKinds>());

}  // namespace

namespace impl {

// The speexdsp state, made on first use.
class SpeexResampler : plat::NonCopyable {
 public:
  SpeexResampler(int channels, int inRate, int outRate, int quality) {
    int err = RESAMPLER_ERR_SUCCESS;
    state_ = speex_resampler_init(channels, inRate, outRate, quality, &err);
    if (!state_ || err != RESAMPLER_ERR_SUCCESS) {
      if (state_) speex_resampler_destroy(state_);
      throw plat::Exception(plat::kFmt, "speex_resampler_init: %s (%d)",
                            speex_resampler_strerror(err), err);
    }
  }
  ~SpeexResampler() { speex_resampler_destroy(state_); }

  // Returns the frames written to out (room frames at most).
  int process(const float* in, int inSamples_, float* out, int roomFrames) {
    spx_uint32_t inSamples = static_cast<spx_uint32_t>(inSamples_);
    spx_uint32_t outSamples = static_cast<spx_uint32_t>(roomFrames);
    int err = speex_resampler_process_interleaved_float(state_, in, &inSamples, out, &outSamples);
    if (err != RESAMPLER_ERR_SUCCESS)
      throw plat::Exception(plat::kFmt, "speex_resampler_process_interleaved_float: %s (%d)",
                            speex_resampler_strerror(err), err);
    // The output room is always enough for the whole block.
    PLAT_ASSERT(inSamples == (unsigned)inSamples_);
    return static_cast<int>(outSamples);
  }

 private:
  SpeexResamplerState* state_;
};

}  // namespace impl

plat::IntParameter& AudioConverter::resampleQualityParam() {
  return resampleQuality;
}

AudioConverter::AudioConverter(const AudioFormat& inFmt, const AudioFormat& outFmt)
    : inFmt_(inFmt), outFmt_(outFmt), quality_(resampleQualityGetter.get()) {
  PLAT_ASSERT(inFmt.isValid());
  PLAT_ASSERT(outFmt.isValid());
  if (!inFmt.equalChannels(outFmt))
    map_ = std::make_unique<impl::ChannelMap>(impl::buildChannelMap(inFmt, outFmt));
  history_.assign(std::min(inFmt.channels, outFmt.channels), 0.0f);
}

AudioConverter::~AudioConverter() = default;

const void* AudioConverter::convert(const void* data, int frames, int& outFrames) {
  PLAT_ASSERT(frames >= 0);
  outFrames = frames;
  if (inFmt_ == outFmt_) return data;
  AudioFormat fmt = inFmt_;
  const void* p = data;
  // Resampling runs on the smaller channel count.
  if (outFmt_.channels < inFmt_.channels) {
    p = mapChannels(p, frames, &fmt);
    p = changeRate(p, frames, outFrames, &fmt);
  } else {
    p = changeRate(p, frames, outFrames, &fmt);
    p = mapChannels(p, outFrames, &fmt);
  }
  PLAT_ASSERT(fmt.equalChannels(outFmt_));
  PLAT_ASSERT(fmt.sampleRate == outFmt_.sampleRate);
  return convertDepth(p, outFrames, &fmt, outFmt_.depth, outFmt_.coding, depthBuf_);
}

void AudioConverter::reset() {
  position_ = 0;
  std::fill(history_.begin(), history_.end(), 0.0f);
  // A new state rather than speex_resampler_reset_mem: with more than one
  // channel, libspeexdsp 1.2.1 keeps part of the history through that call
  // and the old stream's samples leak into the new one's first block.
  speex_.reset();
}

const void* AudioConverter::convertDepth(const void* data, int frames, AudioFormat* fmt, int depth,
                                         int coding, std::vector<uint8_t>& buffer) {
  if (fmt->depth == depth && fmt->coding == coding) return data;
  SampleKind in = sampleKindOf(fmt->depth, fmt->coding);
  SampleKind out = sampleKindOf(depth, coding);
  fmt->depth = depth;
  fmt->coding = coding;
  if (frames <= 0) return data;
  size_t samples = static_cast<size_t>(frames) * fmt->channels;
  uint8_t* dst = room(buffer, samples * (depth / 8));
  kConvert[in][out](static_cast<const uint8_t*>(data), dst, samples);
  return dst;
}

const void* AudioConverter::mapChannels(const void* data, int frames, AudioFormat* fmt) {
  if (!map_) return data;
  const impl::ChannelMap& map = *map_;
  const int inCh = fmt->channels;
  const int outCh = outFmt_.channels;
  if (!map.indices.empty()) {
    const int bytes = fmt->depth / 8;
    uint8_t* dst = room(channelBuf_, static_cast<size_t>(frames) * outCh * bytes);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (int k = 0; k < frames; k++) {
      const uint8_t* frame = src + static_cast<size_t>(k) * inCh * bytes;
      uint8_t* o = dst + static_cast<size_t>(k) * outCh * bytes;
      for (int c = 0; c < outCh; c++, o += bytes) {
        int i = map.indices[c];
        if (i < 0)
          memset(o, 0, bytes);
        else
          memcpy(o, frame + i * bytes, bytes);
      }
    }
    fmt->channels = outCh;
    memcpy(fmt->positions, outFmt_.positions, sizeof(fmt->positions));
    return dst;
  }

  const float* src =
      static_cast<const float*>(convertDepth(data, frames, fmt, 32, kFloatNative, depthBuf_));
  float* dst = reinterpret_cast<float*>(
      room(channelBuf_, static_cast<size_t>(frames) * outCh * sizeof(float)));
  MixTerm terms[kMaxChannels * kMaxChannels];
  int starts[kMaxChannels + 1];
  int n = 0;
  for (int c = 0; c < outCh; c++) {
    starts[c] = n;
    for (int i = 0; i < inCh; i++) {
      if (map.gain(c, i) != 0) terms[n++] = {i, map.gain(c, i)};
    }
  }
  starts[outCh] = n;
  mixFrames(src, dst, frames, inCh, outCh, terms, starts);
  fmt->channels = outCh;
  memcpy(fmt->positions, outFmt_.positions, sizeof(fmt->positions));
  return dst;
}

const void* AudioConverter::changeRate(const void* data, int frames, int& outFrames,
                                       AudioFormat* fmt) {
  outFrames = frames;
  if (fmt->sampleRate == outFmt_.sampleRate) return data;
  const float* src =
      static_cast<const float*>(convertDepth(data, frames, fmt, 32, kFloatNative, depthBuf_));
  const int channels = fmt->channels;
  const int inRate = fmt->sampleRate;
  fmt->sampleRate = outFmt_.sampleRate;
  if (frames <= 0) {
    outFrames = 0;
    return src;
  }
  if (quality_ < 0) {
    // The read position never lies before the history frame (-1).
    double step = static_cast<double>(inRate) / outFmt_.sampleRate;
    int maxOut = static_cast<int>((frames + 1) / step) + 2;
    float* dst = reinterpret_cast<float*>(
        room(rateBuf_, static_cast<size_t>(maxOut) * channels * sizeof(float)));
    outFrames = resampleLinear(src, frames, channels, dst, maxOut);
    return dst;
  }
  if (!speex_)
    speex_ = std::make_unique<impl::SpeexResampler>(channels, inRate, outFmt_.sampleRate, quality_);
  int64_t roomFrames = static_cast<int64_t>(frames) * outFmt_.sampleRate / inRate + 128;
  float* dst = reinterpret_cast<float*>(
      room(rateBuf_, static_cast<size_t>(roomFrames) * channels * sizeof(float)));
  outFrames = speex_->process(src, frames, dst, static_cast<int>(roomFrames));
  return dst;
}

int AudioConverter::resampleLinear(const float* in, int frames, int channels, float* out,
                                   int maxOut) {
  const double step = static_cast<double>(inFmt_.sampleRate) / outFmt_.sampleRate;
  // Frame -1 is the last frame of the previous block.
  const float* history = history_.data();
  const double start = position_;
  int k = 0;
  for (;; k++) {
    double x = start + k * step;
    // floor(x) without the library call: x is never below -1.
    int64_t whole = static_cast<int64_t>(x);
    if (whole > x) whole--;
    if (whole + 1 >= frames) break;
    PLAT_ASSERT(k < maxOut);
    double f = x - static_cast<double>(whole);
    const float* a = whole < 0 ? history : in + static_cast<size_t>(whole) * channels;
    const float* b = whole < 0 ? in : a + channels;
    float* o = out + static_cast<size_t>(k) * channels;
    for (int c = 0; c < channels; c++)
      o[c] =
          static_cast<float>(static_cast<double>(a[c]) * (1 - f) + static_cast<double>(b[c]) * f);
  }
  position_ += k * step - frames;
  memcpy(history_.data(), in + static_cast<size_t>(frames - 1) * channels,
         channels * sizeof(float));
  return k;
}

}  // namespace aud
