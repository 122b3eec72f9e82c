#include "TestPictures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "rfb/PixelFormat.h"

namespace rfbtest {
namespace {

std::unique_ptr<rfb::ManagedPixelBuffer> blank(int w, int h) {
  return std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                   rfb::Rect(0, 0, w, h));
}

uint32_t* pixels(rfb::ManagedPixelBuffer& pb) {
  return reinterpret_cast<uint32_t*>(pb.getData());
}

// Value noise: random values on a grid of the given cell, interpolated
// smoothly.
class ValueNoise {
 public:
  ValueNoise(int cell, int w, int h, std::mt19937& rng) : cell_(cell) {
    cols_ = w / cell + 2;
    rows_ = h / cell + 2;
    std::uniform_real_distribution<double> d(-1, 1);
    grid_.resize(size_t(cols_) * size_t(rows_));
    for (double& v : grid_)
      v = d(rng);
  }
  double at(int x, int y) const {
    const int gx = x / cell_, gy = y / cell_;
    double fx = double(x % cell_) / cell_, fy = double(y % cell_) / cell_;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    auto g = [&](int i, int j) { return grid_[size_t(j) * size_t(cols_) + size_t(i)]; };
    const double top = g(gx, gy) + (g(gx + 1, gy) - g(gx, gy)) * fx;
    const double bottom = g(gx, gy + 1) + (g(gx + 1, gy + 1) - g(gx, gy + 1)) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  int cell_, cols_ = 0, rows_ = 0;
  std::vector<double> grid_;
};

}  // namespace

std::unique_ptr<rfb::ManagedPixelBuffer> gradientPicture(int w, int h) {
  auto pb = blank(w, h);
  uint32_t* p = pixels(*pb);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double u = w > 1 ? double(x) / (w - 1) : 0, v = h > 1 ? double(y) / (h - 1) : 0;
      const uint32_t r = uint32_t(40 + 180 * u), g = uint32_t(60 + 120 * v),
                     b = uint32_t(200 - 150 * (u + v) / 2);
      p[size_t(y) * size_t(w) + size_t(x)] = r << 16 | g << 8 | b;
    }
  return pb;
}

std::unique_ptr<rfb::ManagedPixelBuffer> photoLikePicture(int w, int h) {
  auto pb = blank(w, h);
  uint32_t* p = pixels(*pb);
  std::mt19937 rng(20261228);
  std::vector<ValueNoise> octaves[3];
  for (auto& channel : octaves)
    for (int cell : {512, 256, 128, 64, 32, 16, 8, 4})
      channel.emplace_back(cell, w, h, rng);
  std::normal_distribution<double> grain(0, 3.0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t v = 0;
      for (int c = 0; c < 3; c++) {
        double s = 0, amplitude = 1;
        for (const ValueNoise& n : octaves[c]) {
          s += amplitude * n.at(x, y);
          amplitude *= 0.55;
        }
        const double level = std::clamp(128 + 70 * s + grain(rng), 0.0, 255.0);
        v = v << 8 | uint32_t(level);
      }
      p[size_t(y) * size_t(w) + size_t(x)] = v;
    }
  return pb;
}

std::vector<uint8_t> pictureRgb(rfb::ManagedPixelBuffer& pb) {
  const int w = pb.width(), h = pb.height();
  int stride = 0;
  const uint8_t* data = pb.getPixelsR(pb.getRect(), &stride);
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  uint8_t* out = rgb.data();
  for (int y = 0; y < h; y++) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) * 4);
    for (int x = 0; x < w; x++) {
      *out++ = uint8_t(src[x] >> 16);
      *out++ = uint8_t(src[x] >> 8);
      *out++ = uint8_t(src[x]);
    }
  }
  return rgb;
}

bool writePpm(const std::string& path, rfb::ManagedPixelBuffer& pb) {
  const std::vector<uint8_t> rgb = pictureRgb(pb);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", pb.width(), pb.height());
  const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace rfbtest
