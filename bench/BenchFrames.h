#pragma once

// The desktop frames of ../shared/frames for the benchmarks: binary PPM,
// 1920x1080, maxval 255. A clone without ../shared gets none (or, where a
// benchmark needs one picture, a synthetic one).

#include <benchmark/benchmark.h>
#include <glob.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kFrameWidth = 1920;
inline constexpr int kFrameHeight = 1080;
inline constexpr size_t kFramePixels = size_t(kFrameWidth) * kFrameHeight;

struct Frame {
  std::string name;          // file name, e.g. "desktop.ppm"
  std::vector<uint8_t> rgb;  // packed R, G, B
};

// The pixels of one frame file, or an empty vector when it is missing or of
// another shape.
inline std::vector<uint8_t> readFrameRgb(const std::string& path) {
  static const char kHeader[] = "P6\n1920 1080\n255\n";
  constexpr size_t kHeaderLen = sizeof(kHeader) - 1;
  std::vector<uint8_t> file(kHeaderLen + kFramePixels * 3);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  bool ok = std::fread(file.data(), 1, file.size(), f) == file.size() &&
            std::memcmp(file.data(), kHeader, kHeaderLen) == 0;
  std::fclose(f);
  if (!ok) return {};
  return std::vector<uint8_t>(file.begin() + kHeaderLen, file.end());
}

// Every frame of the shared folder, in name order.
inline std::vector<Frame> sharedFrames() {
  std::vector<Frame> frames;
  glob_t g;
  if (glob(ZEL_SHARED_DIR "/frames/*.ppm", 0, nullptr, &g) != 0) return frames;
  for (size_t i = 0; i < g.gl_pathc; i++) {
    std::string path = g.gl_pathv[i];
    std::vector<uint8_t> rgb = readFrameRgb(path);
    if (!rgb.empty()) frames.push_back({path.substr(path.rfind('/') + 1), std::move(rgb)});
  }
  globfree(&g);
  return frames;
}

// The desktop frame, or a noisy gradient of the same size when it is missing.
inline std::vector<uint8_t> desktopRgbOrSynthetic() {
  std::vector<uint8_t> rgb = readFrameRgb(ZEL_SHARED_DIR "/frames/desktop.ppm");
  if (rgb.empty()) {
    rgb.resize(kFramePixels * 3);
    std::mt19937 rng(1);
    for (size_t i = 0; i < rgb.size(); i++)
      rgb[i] = uint8_t((i / 3 % kFrameWidth) ^ (rng() & 15));
  }
  return rgb;
}

// Packed RGB to 32-bit pixels 0xAARRGGBB in host order.
inline void rgbToPixel32(const uint8_t* rgb, size_t pixels, uint8_t alpha, uint32_t* out) {
  for (size_t i = 0; i < pixels; i++)
    out[i] = uint32_t(alpha) << 24 | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 |
             rgb[3 * i + 2];
}

// The frame of the benchmark's first argument (its name becomes the label),
// or null after skipping the benchmark when the frames are absent.
template <typename F>
const F* frameFor(benchmark::State& state, const std::vector<F>& frames) {
  size_t i = size_t(state.range(0));
  if (i >= frames.size()) {
    state.SkipWithError("no frame: " ZEL_SHARED_DIR "/frames/*.ppm absent");
    return nullptr;
  }
  state.SetLabel(frames[i].name);
  return &frames[i];
}

}  // namespace bench
