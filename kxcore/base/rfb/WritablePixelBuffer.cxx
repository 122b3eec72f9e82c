#include "rfb/WritablePixelBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/Exception.h"
#include "rfb/Region.h"
#include "rfb/impl/pixelAccess.h"

namespace rfb {

namespace {

// Bytes of one pixel; 0 for a size the buffers do not handle.
int pixelBytes(const PixelFormat& pf) {
  switch (pf.bpp) {
    case 8:
      return 1;
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
  }
  return 0;
}

bool maskBit(const uint8_t* row, int bit) {
  return (row[bit >> 3] & (0x80 >> (bit & 7))) != 0;
}

plat::Point minus(const plat::Point& p) {
  return plat::Point(-p.x, -p.y);
}

}  // namespace

uint32_t WritablePixelBuffer::getPixel(const plat::Point& p) {
  int stride;
  const uint8_t* px = getPixelsRW(Rect(p.x, p.y, p.x + 1, p.y + 1), &stride);
  return impl::loadPixel(px, pixelBytes(pf));
}

void WritablePixelBuffer::setPixel(const plat::Point& p, uint32_t pixel) {
  int stride;
  uint8_t* px = getPixelsRW(Rect(p.x, p.y, p.x + 1, p.y + 1), &stride);
  impl::storePixel(px, pixelBytes(pf), pixel);
}

void WritablePixelBuffer::fillRect(const Rect& r, uint32_t pixel) {
  Rect c = r.intersect(rect);
  int b = pixelBytes(pf);
  if (c.isEmpty() || b == 0) return;
  int stride;
  uint8_t* p = getPixelsRW(c, &stride);
  int w = c.width();
  impl::withBytes(b, [&](auto k) {
    for (int x = 0; x < w; x++)
      impl::store<k>(p + x * k, pixel);
  });
  size_t rowBytes = size_t(w) * b;
  for (int y = 1; y < c.height(); y++)
    std::memcpy(p + ptrdiff_t(y) * stride * b, p, rowBytes);
}

void WritablePixelBuffer::imageRect(const Rect& r, const void* src, int srcStride) {
  Rect c = r.intersect(rect);
  int b = pixelBytes(pf);
  if (c.isEmpty() || b == 0) return;
  if (srcStride == 0) srcStride = r.width();
  const uint8_t* s = static_cast<const uint8_t*>(src) +
                     (ptrdiff_t(c.tl.x - r.tl.x) + ptrdiff_t(c.tl.y - r.tl.y) * srcStride) * b;
  int stride;
  uint8_t* d = getPixelsRW(c, &stride);
  size_t rowBytes = size_t(c.width()) * b;
  for (int y = 0; y < c.height(); y++) {
    std::memmove(d + ptrdiff_t(y) * stride * b, s + ptrdiff_t(y) * srcStride * b, rowBytes);
  }
}

void WritablePixelBuffer::maskRect(const Rect& r, const void* src, const uint8_t* mask,
                                   int srcStride, int maskStride, int maskOffset) {
  Rect c = r.intersect(rect);
  int b = pixelBytes(pf);
  if (c.isEmpty() || b == 0) return;
  if (srcStride == 0) srcStride = r.width();
  if (maskStride == 0) maskStride = (r.width() + 7) / 8;
  int stride;
  uint8_t* d = getPixelsRW(c, &stride);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int y = c.tl.y; y < c.br.y; y++) {
    const uint8_t* maskRow = mask + ptrdiff_t(y - r.tl.y) * maskStride;
    const uint8_t* srcRow = s + ptrdiff_t(y - r.tl.y) * srcStride * b;
    uint8_t* dstRow = d + ptrdiff_t(y - c.tl.y) * stride * b;
    for (int x = c.tl.x; x < c.br.x; x++) {
      if (!maskBit(maskRow, x - r.tl.x + maskOffset)) continue;
      std::memcpy(dstRow + ptrdiff_t(x - c.tl.x) * b, srcRow + ptrdiff_t(x - r.tl.x) * b,
                  size_t(b));
    }
  }
}

void WritablePixelBuffer::fillRectMask(const Rect& r, uint32_t pixel, const uint8_t* mask,
                                       int maskStride, int maskOffset) {
  Rect c = r.intersect(rect);
  int b = pixelBytes(pf);
  if (c.isEmpty() || b == 0) return;
  if (maskStride == 0) maskStride = (r.width() + 7) / 8;
  int stride;
  uint8_t* d = getPixelsRW(c, &stride);
  for (int y = c.tl.y; y < c.br.y; y++) {
    const uint8_t* maskRow = mask + ptrdiff_t(y - r.tl.y) * maskStride;
    uint8_t* dstRow = d + ptrdiff_t(y - c.tl.y) * stride * b;
    for (int x = c.tl.x; x < c.br.x; x++) {
      if (maskBit(maskRow, x - r.tl.x + maskOffset)) {
        impl::storePixel(dstRow + ptrdiff_t(x - c.tl.x) * b, b, pixel);
      }
    }
  }
}

void WritablePixelBuffer::xorRect(const Rect& r, uint32_t value) {
  Rect c = r.intersect(rect);
  int b = pixelBytes(pf);
  if (c.isEmpty() || b == 0) return;
  int stride;
  uint8_t* d = getPixelsRW(c, &stride);
  impl::withBytes(b, [&](auto k) {
    for (int y = 0; y < c.height(); y++) {
      uint8_t* row = d + ptrdiff_t(y) * stride * k;
      for (int x = 0; x < c.width(); x++) {
        impl::store<k>(row + x * k, impl::load<k>(row + x * k) ^ value);
      }
    }
  });
}

void WritablePixelBuffer::fillRectGradient(const Rect& r, const Rgba& top, const Rgba& bottom) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  int h = r.height();
  auto mix = [&](int t, int bo, int y) {
    return h == 1 ? t : t + ((bo - t) * (y - r.tl.y) + (h - 1) / 2) / (h - 1);
  };
  for (int y = c.tl.y; y < c.br.y; y++) {
    Rgb colour(mix(top.red, bottom.red, y), mix(top.green, bottom.green, y),
               mix(top.blue, bottom.blue, y));
    fillRect(Rect(c.tl.x, y, c.br.x, y + 1), pf.pixelFromRgb(colour, colourMap));
  }
}

void WritablePixelBuffer::drawRectOutline(const Rect& r, uint32_t pixel, int t) {
  fillRect(Rect(r.tl.x, r.tl.y, r.br.x, r.tl.y + t), pixel);
  fillRect(Rect(r.tl.x, r.tl.y, r.tl.x + t, r.br.y), pixel);
  fillRect(Rect(r.tl.x, r.br.y - t, r.br.x, r.br.y), pixel);
  fillRect(Rect(r.br.x - t, r.tl.y, r.br.x, r.br.y), pixel);
}

void WritablePixelBuffer::drawLine(const plat::Point& p0, const plat::Point& p1, uint32_t pixel) {
  int x = p0.x, y = p0.y;
  int dx = std::abs(p1.x - x), sx = x < p1.x ? 1 : -1;
  int dy = -std::abs(p1.y - y), sy = y < p1.y ? 1 : -1;
  int err = dx + dy;
  int n = std::max(dx, -dy);
  for (int i = 0; i < n; i++) {
    if (rect.contains(plat::Point(x, y))) setPixel(plat::Point(x, y), pixel);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void WritablePixelBuffer::drawRoundedRect(const Rect& r, int radius, uint32_t pixel) {
  if (r.isEmpty()) return;
  int rr = std::max(0, std::min({radius, r.width() / 2, r.height() / 2}));
  int x1 = r.tl.x, y1 = r.tl.y, x2 = r.br.x - 1, y2 = r.br.y - 1;  // inclusive edges
  drawLine(plat::Point(x1 + rr, y1), plat::Point(x2 + 1 - rr, y1), pixel);
  drawLine(plat::Point(x1 + rr, y2), plat::Point(x2 + 1 - rr, y2), pixel);
  drawLine(plat::Point(x1, y1 + rr), plat::Point(x1, y2 + 1 - rr), pixel);
  drawLine(plat::Point(x2, y1 + rr), plat::Point(x2, y2 + 1 - rr), pixel);
  auto plot = [&](int x, int y) {
    if (rect.contains(plat::Point(x, y))) setPixel(plat::Point(x, y), pixel);
  };
  // Midpoint circle, one octant mirrored into each corner's quarter.
  int cx1 = x1 + rr, cy1 = y1 + rr, cx2 = x2 - rr, cy2 = y2 - rr;
  int px = rr, py = 0, err = 1 - rr;
  while (px >= py) {
    for (int k = 0; k < 2; k++) {
      int a = k == 0 ? px : py, b = k == 0 ? py : px;
      plot(cx1 - a, cy1 - b);
      plot(cx2 + a, cy1 - b);
      plot(cx1 - a, cy2 + b);
      plot(cx2 + a, cy2 + b);
    }
    py++;
    if (err < 0) {
      err += 2 * py + 1;
    } else {
      px--;
      err += 2 * (py - px) + 1;
    }
  }
}

void WritablePixelBuffer::copyRect(const Rect& r, const plat::Point& delta) {
  Rect dst = r.intersect(rect).intersect(rect.translate(delta));
  int b = pixelBytes(pf);
  if (dst.isEmpty() || b == 0) return;
  Rect src = dst.translate(minus(delta));
  int dStride, sStride;
  uint8_t* d = getPixelsRW(dst, &dStride);
  const uint8_t* s = getPixelsRW(src, &sStride);
  size_t rowBytes = size_t(dst.width()) * b;
  int h = dst.height();
  for (int i = 0; i < h; i++) {
    int y = delta.y > 0 ? h - 1 - i : i;
    std::memmove(d + ptrdiff_t(y) * dStride * b, s + ptrdiff_t(y) * sStride * b, rowBytes);
  }
}

void WritablePixelBuffer::copyRegion(const Region& region, const plat::Point& delta) {
  // Band starts, so that bands and boxes can be walked in either direction.
  std::vector<const RgnRect*> bands;
  for (const RgnRect* p = region.begin(); p != region.end(); ++p) {
    if (bands.empty() || p->y1 != bands.back()->y1) bands.push_back(p);
  }
  bands.push_back(region.end());
  bool bottomUp = delta.y > 0 || (delta.y == 0 && delta.x > 0);
  bool rightToLeft = delta.x > 0;
  size_t n = bands.size() - 1;
  for (size_t i = 0; i < n; i++) {
    size_t band = bottomUp ? n - 1 - i : i;
    const RgnRect* first = bands[band];
    const RgnRect* last = bands[band + 1];
    for (ptrdiff_t j = 0; j < last - first; j++) {
      const RgnRect* box = rightToLeft ? last - 1 - j : first + j;
      copyRect(Rect(*box), delta);
    }
  }
}

namespace {

template <int kSrc, int kDst>
void blendPixels(const uint8_t* s, int sStride, const PixelFormat& spf, const ColourMap* scm,
                 uint8_t* d, int dStride, const PixelFormat& dpf, const ColourMap* dcm, int w,
                 int h, BlendOp op) {
  for (int y = 0; y < h; y++) {
    const uint8_t* sp = s + ptrdiff_t(y) * sStride * kSrc;
    uint8_t* dp = d + ptrdiff_t(y) * dStride * kDst;
    for (int x = 0; x < w; x++) {
      Rgba sc, dc;
      spf.rgbaFromPixel(impl::load<kSrc>(sp + x * kSrc), sc, scm);
      dpf.rgbaFromPixel(impl::load<kDst>(dp + x * kDst), dc, dcm);
      op(sc, dc);
      impl::store<kDst>(dp + x * kDst, dpf.pixelFromRgba(dc, dcm));
    }
  }
}

}  // namespace

void WritablePixelBuffer::blendInto(const plat::Point& srcOrigin, WritablePixelBuffer& dest,
                                    const Rect& destRect, BlendOp op) {
  plat::Point shift(destRect.tl.x - srcOrigin.x, destRect.tl.y - srcOrigin.y);
  Rect area = destRect.intersect(rect.translate(shift)).intersect(dest.getRect());
  int sb = pixelBytes(pf), db = pixelBytes(dest.getPF());
  if (area.isEmpty() || sb == 0 || db == 0) return;
  int sStride;
  const uint8_t* s = getPixelsR(area.translate(minus(shift)), &sStride);
  bool noAlpha = !pf.trueColour || pf.alphaMax == 0;
  if (op == blendCopy || (op == blendOver && noAlpha)) {
    if (pf == dest.getPF()) {
      dest.imageRect(area, s, sStride);
      return;
    }
    op = blendCopy;
  }
  int dStride;
  uint8_t* d = dest.getPixelsRW(area, &dStride);
  const PixelFormat& dpf = dest.getPF();
  const ColourMap* dcm = dest.getColourMap();
  impl::withBytes(sb, [&](auto ks) {
    impl::withBytes(db, [&](auto kd) {
      blendPixels<ks, kd>(s, sStride, pf, getColourMap(), d, dStride, dpf, dcm, area.width(),
                          area.height(), op);
    });
  });
}

void WritablePixelBuffer::blendCoverage(const Rect& r, const Rgba& c, const uint8_t* coverage,
                                        int coverageStride) {
  Rect clip = r.intersect(rect);
  int b = pixelBytes(pf);
  if (clip.isEmpty() || b == 0) return;
  if (coverageStride == 0) coverageStride = r.width();
  int stride;
  uint8_t* d = getPixelsRW(clip, &stride);
  bool native = pf == PixelFormat::native24();
  for (int y = clip.tl.y; y < clip.br.y; y++) {
    const uint8_t* cov = coverage + ptrdiff_t(y - r.tl.y) * coverageStride + (clip.tl.x - r.tl.x);
    uint8_t* row = d + ptrdiff_t(y - clip.tl.y) * stride * b;
    for (int x = 0; x < clip.width(); x++) {
      int m = cov[x];
      int k = 255 - (c.alpha * m + 127) / 255;
      uint8_t* p = row + x * b;
      if (native) {
        // Bytes blue, green, red of the little-endian 0x00RRGGBB.
        p[0] = uint8_t((c.blue * m + p[0] * k + 127) / 255);
        p[1] = uint8_t((c.green * m + p[1] * k + 127) / 255);
        p[2] = uint8_t((c.red * m + p[2] * k + 127) / 255);
        continue;
      }
      Rgba o;
      pf.rgbaFromPixel(impl::loadPixel(p, b), o, colourMap);
      Rgba n((c.red * m + o.red * k + 127) / 255, (c.green * m + o.green * k + 127) / 255,
             (c.blue * m + o.blue * k + 127) / 255, (c.alpha * m + o.alpha * k + 127) / 255);
      impl::storePixel(p, b, pf.pixelFromRgba(n, colourMap));
    }
  }
}

void copyRegionBetween(PixelBuffer& source, const plat::Point& delta, WritablePixelBuffer& dest,
                       const Region& region, const plat::Point& tileSize) {
  PLAT_ASSERT(source.getPF() == dest.getPF());
  PLAT_ASSERT(tileSize.x > 0 && tileSize.y > 0);
  for (const RgnRect& box : region) {
    for (int y = box.y1; y < box.y2; y += tileSize.y) {
      for (int x = box.x1; x < box.x2; x += tileSize.x) {
        Rect tile(x, y, std::min<int>(x + tileSize.x, box.x2),
                  std::min<int>(y + tileSize.y, box.y2));
        int stride;
        const uint8_t* p = source.getPixelsR(tile.translate(delta), &stride);
        dest.imageRect(tile, p, stride);
      }
    }
  }
}

}  // namespace rfb
