#pragma once

#include <cstdint>

#include "rfb/Rgb.h"
#include "rfb/Rgba.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class ColourMap;

// How a pixel value is laid out: its size, the bits of red, green, blue and
// alpha, the byte order of 16- and 32-bit pixels, or that the value indexes
// a colour map. 24-bit pixels are three bytes, least significant first,
// whatever bigEndian says. A plain 16-byte value.
class PixelFormat {
 public:
  // 8 bpp true colour, the layout of "bgr233".
  PixelFormat();
  PixelFormat(int bpp, int depth, bool bigEndian, bool trueColour, int redMax, int greenMax,
              int blueMax, int redShift, int greenShift, int blueShift, int alphaShift = 0,
              int alphaMax = 0);

  // The 16-byte wire form. Reading drops alpha unless its maximum is non-zero
  // and depth counts the bits of all four maxima.
  void read(rdr::InStream& is);
  void write(rdr::OutStream& os) const;

  bool isValid() const;
  // Byte order is ignored at 8 bpp; colour-map formats compare bpp and depth.
  bool operator==(const PixelFormat& other) const;

  // depth := the bits set in all maxima at their shifts (true colour only).
  void recomputeDepth();
  // All maxima at most 255 and all shifts multiples of 8.
  bool isByteAligned() const;
  // Rewrites a big-endian format as the little-endian one describing the
  // same bytes; false (unchanged) when it is not byte-aligned.
  bool toLittleEndian();
  bool isNativeEndian() const;

  // Sets the format from a name such as "rgb565", "bgr233" or "pal8" (any
  // case); false for anything else. The result is not validated.
  bool parse(const char* name);
  // Appends the description, e.g. "depth 24 (32 bpp) little-endian rgb888",
  // to a 128-byte buffer, cut on a UTF-8 boundary.
  void print(char* buffer) const;

  // Colours in 0..255; the pixel is the stored value (host byte order).
  void rgbaFromPixel(uint32_t pixel, Rgba& out, const ColourMap* colourMap) const;
  uint32_t pixelFromRgba(const Rgba& c, const ColourMap* colourMap) const;
  // As pixelFromRgba with the alpha bits left 0.
  uint32_t pixelFromRgb(const Rgb& c, const ColourMap* colourMap) const;

  // Formats built once on first use, all little-endian.
  static const PixelFormat& native24();  // rgb888 at 32 bpp
  static const PixelFormat& bgr888();
  static const PixelFormat& rgb565();
  static const PixelFormat& rgb555();
  static const PixelFormat& rgb222();
  static const PixelFormat& rgb111();  // two-colour cursor images
  static const PixelFormat& pal8();
  static const PixelFormat& argb32();  // the X display's framebuffer
  static const PixelFormat& rgb888le();
  static const PixelFormat& bgr888le();
  static const PixelFormat& argb32le();
  static const PixelFormat& rgba32();  // alpha cursors: bytes R, G, B, A

  uint8_t bpp;
  uint8_t depth;
  bool bigEndian;
  bool trueColour;
  uint16_t redMax;
  uint16_t greenMax;
  uint16_t blueMax;
  uint16_t alphaMax;  // 0: no alpha
  uint8_t redShift;
  uint8_t greenShift;
  uint8_t blueShift;
  uint8_t alphaShift;
};

}  // namespace rfb
