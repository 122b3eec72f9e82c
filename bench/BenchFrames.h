#pragma once

// The desktop frames for the benchmarks: every binary PPM (P6, any size,
// maxval up to 65535) of the folder ZEL_BENCH_FRAMES names, by default
// ../shared/frames (1920x1080). A clone without frames gets none (or, where a
// benchmark needs one picture, a synthetic one). The benchmarks of one
// picture at a time take each frame at its own size; those that show frames
// on a screen of fixed size (1920x1080) crop a larger frame to it and put a
// smaller one at the top left of a flat grey desktop.

#include <benchmark/benchmark.h>
#include <glob.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // packed R, G, B
  size_t pixels() const { return size_t(width) * size_t(height); }
};

// The folder of the frames.
inline std::string framesDir() {
  const char* dir = std::getenv("ZEL_BENCH_FRAMES");
  return dir && *dir ? std::string(dir) : std::string(ZEL_SHARED_DIR "/frames");
}

namespace impl {

// The next header number of a PPM, after white space and comments; -1 when
// there is none.
inline long ppmNumber(FILE* f) {
  int c = std::fgetc(f);
  for (;;) {
    while (c != EOF && std::isspace(c))
      c = std::fgetc(f);
    if (c != '#') break;
    while (c != EOF && c != '\n')
      c = std::fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) return -1;
  long n = 0;
  while (c != EOF && std::isdigit(c) && n < 1000000) {
    n = n * 10 + (c - '0');
    c = std::fgetc(f);
  }
  // The single white-space character that ends the number.
  return c != EOF && std::isspace(c) ? n : -1;
}

}  // namespace impl

// The frame of a PPM file, with no pixels when it is missing, malformed or
// larger than 16384 on a side. Samples above 8 bits keep their top 8.
inline Frame readPpm(const std::string& path) {
  Frame frame;
  frame.name = path.substr(path.rfind('/') + 1);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return frame;
  char magic[2] = {};
  const bool p6 = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && magic[1] == '6';
  const long w = p6 ? impl::ppmNumber(f) : -1;
  const long h = w > 0 ? impl::ppmNumber(f) : -1;
  const long maxval = h > 0 ? impl::ppmNumber(f) : -1;
  if (w > 0 && w <= 16384 && h > 0 && h <= 16384 && maxval > 0 && maxval <= 65535) {
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    const size_t samples = size_t(w) * size_t(h) * 3;
    std::vector<uint8_t> data(samples * sampleBytes);
    if (std::fread(data.data(), 1, data.size(), f) == data.size()) {
      frame.width = int(w);
      frame.height = int(h);
      frame.rgb.resize(samples);
      for (size_t i = 0; i < samples; i++) {
        const unsigned v = sampleBytes == 2 ? unsigned(data[2 * i]) << 8 | data[2 * i + 1]
                                            : data[i];
        frame.rgb[i] = uint8_t(maxval == 255 ? v : std::min<unsigned>(255, v * 255 / unsigned(maxval)));
      }
    }
  }
  std::fclose(f);
  return frame;
}

// Every readable frame of the folder, in name order, read once.
inline const std::vector<Frame>& benchFrames() {
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> found;
    glob_t g;
    if (glob((framesDir() + "/*.ppm").c_str(), 0, nullptr, &g) != 0) return found;
    for (size_t i = 0; i < g.gl_pathc; i++) {
      Frame frame = readPpm(g.gl_pathv[i]);
      if (!frame.rgb.empty()) found.push_back(std::move(frame));
    }
    globfree(&g);
    return found;
  }();
  return frames;
}

// The frame "<name>.ppm" of the folder; null when absent.
inline const Frame* findFrame(const std::string& name) {
  for (const Frame& f : benchFrames())
    if (f.name == name + ".ppm") return &f;
  return nullptr;
}

// The names of the folder's frames (without ".ppm"), for the benchmarks to
// register; the shared folder's four when there are none, so that their
// benchmarks skip with the folder named.
inline std::vector<std::string> frameNames() {
  std::vector<std::string> names;
  for (const Frame& f : benchFrames())
    names.push_back(f.name.substr(0, f.name.size() - 4));
  if (names.empty()) names = {"desktop", "photo", "term", "web"};
  return names;
}

// n frame names, those of preferred first where the folder has them, then
// the folder's others in order, repeated when it has fewer than n.
inline std::vector<std::string> pickFrameNames(std::vector<std::string> preferred, size_t n) {
  std::vector<std::string> picked;
  for (const std::string& p : preferred)
    if (picked.size() < n && findFrame(p)) picked.push_back(p);
  const std::vector<std::string> all = frameNames();
  for (const std::string& a : all)
    if (picked.size() < n && std::find(picked.begin(), picked.end(), a) == picked.end() &&
        findFrame(a))
      picked.push_back(a);
  for (size_t i = 0; !picked.empty() && picked.size() < n; i++)
    picked.push_back(picked[i]);
  return picked;
}

// The message of a benchmark whose frame is missing.
inline std::string missingFrameText(const std::string& what = "frame missing") {
  return what + ": no such PPM in " + framesDir() + " (ZEL_BENCH_FRAMES)";
}

// The frame's pixels on a w x h screen: cropped to it, or at the top left
// of a flat grey desktop.
inline std::vector<uint8_t> fitRgb(const Frame& frame, int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3, 0x8c);
  const int cw = std::min(w, frame.width), ch = std::min(h, frame.height);
  for (int y = 0; y < ch; y++)
    std::memcpy(rgb.data() + size_t(y) * size_t(w) * 3,
                frame.rgb.data() + size_t(y) * size_t(frame.width) * 3, size_t(cw) * 3);
  return rgb;
}

// The pixels of frame "<name>.ppm" on the 1920x1080 screen, or an empty
// vector when it is missing.
inline std::vector<uint8_t> screenRgb(const std::string& name) {
  const Frame* f = findFrame(name);
  return f ? fitRgb(*f, kFrameWidth, kFrameHeight) : std::vector<uint8_t>();
}

// The desktop frame (or the folder's first) on the 1920x1080 screen, or a
// noisy gradient of that size when the folder has none.
inline std::vector<uint8_t> desktopRgbOrSynthetic() {
  const std::vector<std::string> names = pickFrameNames({"desktop"}, 1);
  std::vector<uint8_t> rgb = names.empty() ? std::vector<uint8_t>() : screenRgb(names[0]);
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
    state.SkipWithError(("no frame: no PPM in " + framesDir() + " (ZEL_BENCH_FRAMES)").c_str());
    return nullptr;
  }
  state.SetLabel(frames[i].name);
  return &frames[i];
}

// The arguments 0 .. n-1 of a benchmark over the folder's frames (at least
// one, to skip with the folder named when it is empty).
inline void frameIndexArgs(benchmark::internal::Benchmark* b) {
  const size_t n = std::max<size_t>(1, benchFrames().size());
  for (size_t i = 0; i < n; i++)
    b->Arg(int64_t(i));
}

}  // namespace bench
