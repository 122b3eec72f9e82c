#pragma once

// Builders of the lookup tables of TransPixelBuffer. A table is an array of
// entries of 1, 2 or 4 bytes (4 for 24- and 32-bit output; a 24-bit output
// uses the three low bytes), each already in the output's byte order.

#include <cstddef>
#include <cstdint>

#include "rfb/ColourMap.h"
#include "rfb/PixelFormat.h"

namespace rfb::impl {

inline int entryBytes(const PixelFormat& out) {
  return out.bpp == 8 ? 1 : out.bpp == 16 ? 2 : 4;
}

inline void putEntry(void* table, int bytes, size_t i, uint32_t v) {
  switch (bytes) {
    case 1:
      static_cast<uint8_t*>(table)[i] = uint8_t(v);
      break;
    case 2:
      static_cast<uint16_t*>(table)[i] = uint16_t(v);
      break;
    default:
      static_cast<uint32_t*>(table)[i] = v;
      break;
  }
}

inline uint32_t swapFor(const PixelFormat& pf, uint32_t v) {
  if (!pf.bigEndian) return v;
  if (pf.bpp == 16) return ((v & 0xff) << 8) | ((v >> 8) & 0xff);
  if (pf.bpp == 32) return __builtin_bswap32(v);
  return v;  // 24-bit values are always least significant byte first
}

inline int scaleUp(int c, int max) {
  return max == 0 ? 0 : (c * 255 + max / 2) / max;
}
inline int scaleDown(int c, int max) {
  return (c * max + 127) / 255;
}

inline int fieldOf(uint32_t v, int shift, int max) {
  return shift < 32 ? int((v >> shift) & uint32_t(max)) : 0;
}

// A colour passed through a coarser format and back.
inline Rgb reduceColour(const Rgb& c, const PixelFormat* reduced) {
  if (!reduced) return c;
  const PixelFormat& r = *reduced;
  if (r.redMax == 255 && r.greenMax == 255 && r.blueMax == 255) return c;
  return Rgb(scaleUp(scaleDown(c.red, r.redMax), r.redMax),
             scaleUp(scaleDown(c.green, r.greenMax), r.greenMax),
             scaleUp(scaleDown(c.blue, r.blueMax), r.blueMax));
}

// One entry per stored input value of an 8- or 16-bit input: its colour (or
// colour-map entry) in the output format, or the target map's nearest index.
inline void buildWholePixel(void* table, const PixelFormat& in, const ColourMap* inCM,
                            const PixelFormat& out, const ColourMap* outCM,
                            const PixelFormat* reduced) {
  int bytes = entryBytes(out);
  uint32_t n = 1u << in.bpp;
  uint32_t depthMask = in.depth >= 32 ? 0xffffffffu : (1u << in.depth) - 1;
  bool scale = in.redMax != 255 || in.greenMax != 255 || in.blueMax != 255;
  for (uint32_t i = 0; i < n; i++) {
    // The index is the value as stored: undo the byte order before masking,
    // else a big-endian value would lose the wrong bits.
    uint32_t v = swapFor(in, i) & depthMask;
    Rgb c;
    if (in.trueColour) {
      c = Rgb(fieldOf(v, in.redShift, in.redMax), fieldOf(v, in.greenShift, in.greenMax),
              fieldOf(v, in.blueShift, in.blueMax));
      if (scale) {
        c = Rgb(scaleUp(c.red, in.redMax), scaleUp(c.green, in.greenMax),
                scaleUp(c.blue, in.blueMax));
      }
    } else if (inCM) {
      inCM->lookup(int(v), &c);
    }
    if (out.trueColour) c = reduceColour(c, reduced);
    putEntry(table, bytes, i, out.pixelFromRgb(c, outCM));
  }
}

inline size_t perComponentEntries(const PixelFormat& in) {
  return size_t(in.redMax) + 1 + size_t(in.greenMax) + 1 + size_t(in.blueMax) + 1;
}

// Entries for the red, green and blue fields of the input, in that order;
// the output pixel is the sum of one entry of each part.
inline void buildPerComponent(void* table, const PixelFormat& in, const PixelFormat& out,
                              const PixelFormat* reduced) {
  int bytes = entryBytes(out);
  struct Part {
    int inMax, outMax, outShift, reducedMax;
  } parts[3] = {
      {in.redMax, out.redMax, out.redShift, reduced ? reduced->redMax : -1},
      {in.greenMax, out.greenMax, out.greenShift, reduced ? reduced->greenMax : -1},
      {in.blueMax, out.blueMax, out.blueShift, reduced ? reduced->blueMax : -1},
  };
  size_t i = 0;
  for (const Part& p : parts) {
    // 16-bit maxima make products beyond 32 bits.
    int64_t m = p.inMax, M = p.outMax, g = p.reducedMax;
    for (int64_t k = 0; k <= m; k++) {
      uint32_t e;
      if (m == 0) {
        e = 0;
      } else if (g < 0) {
        e = uint32_t((k * M + m / 2) / m);
      } else {
        e = g == 0 ? 0 : uint32_t((((k * g + m / 2) / m) * M + g / 2) / g);
      }
      e = p.outShift < 32 ? e << p.outShift : 0;
      putEntry(table, bytes, i++, swapFor(out, e));
    }
  }
}

// Entries holding the cube's nearest index of each single-component colour;
// their sum is the cube index of the pixel. With a final map (finalCM), one
// more entry per cube index follows: the final map's nearest index of that
// cube colour, in the output's byte order.
inline void buildCube(void* table, const PixelFormat& in, const PixelFormat& out,
                      const ColourMap& cube, const ColourMap* finalCM, bool swapFinal) {
  int bytes = entryBytes(out);
  size_t i = 0;
  const int maxima[3] = {in.redMax, in.greenMax, in.blueMax};
  for (int part = 0; part < 3; part++) {
    int m = maxima[part];
    for (int k = 0; k <= m; k++) {
      int v = scaleUp(k, m);
      Rgb c(part == 0 ? v : 0, part == 1 ? v : 0, part == 2 ? v : 0);
      uint32_t e = uint32_t(cube.nearest(c));
      putEntry(table, bytes, i++, finalCM ? e : swapFor(out, e));
    }
  }
  if (!finalCM) return;
  int n = cube.size() > 0 ? cube.size() : 1;
  for (int k = 0; k < n; k++) {
    Rgb c;
    cube.lookup(k, &c);
    uint32_t e = finalCM == &cube ? uint32_t(k) : uint32_t(finalCM->nearest(c));
    putEntry(table, bytes, i++, swapFinal ? swapFor(out, e) : e);
  }
}

}  // namespace rfb::impl
