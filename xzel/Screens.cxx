/*
 * Keeps the process-wide table of screen records, gives it its defaults, and works out pixel
 * formats from a depth and framebuffer sizes from dimensions. setScreenDefaults overwrites the
 * settings each time it is called and notes that it ran, so a later ensureScreenDefaults leaves
 * values set since then alone. The framebuffers that the records point at are released when the
 * process exits.
 */
#include "xzel/Screens.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rfb/PixelFormat.h"

xzel_screen_rec xzel_screenInfo[XZEL_MAX_SCREENS];
int xzel_numScreens = 1;
int xzel_pixmapDepths[33];

namespace xzel {

int lastScreen = -1;

namespace {

void freeFramebuffers() {
  for (xzel_screen_rec& r : xzel_screenInfo) {
    free(r.framebuffer);
    r.framebuffer = nullptr;
  }
}

// The comma expression registers the handler during static initialisation; the constant exists
// only to give that call a place to run.
const int kExitHandler = (atexit(freeFramebuffers), 0);

}  // namespace

xzel_pixfmt pixelFormatForDepth(int depth) {
  xzel_pixfmt f = {};
  if (depth <= 8) {
    f.bpp = 8;
    f.depth = depth;
    return f;
  }
  // The three roundings always add up to depth: 16 gives green 6, red 5, blue 5 with shifts 5, 11
  // and 0, and 24 gives 8 each with shifts 8, 16 and 0.
  int green = (depth + 2) / 3;
  int red = (depth + 1) / 3;
  int blue = depth / 3;
  f.depth = red + green + blue;
  f.bpp = f.depth < 17 ? 16 : 32;
  f.trueColour = 1;
  f.redMax = (1 << red) - 1;
  f.greenMax = (1 << green) - 1;
  f.blueMax = (1 << blue) - 1;
  f.blueShift = 0;
  f.greenShift = blue;
  f.redShift = blue + green;
  return f;
}

xzel_pixfmt fromPixelFormat(const rfb::PixelFormat& pf) {
  xzel_pixfmt f = {};
  f.bpp = pf.bpp;
  f.depth = pf.depth;
  f.bigEndian = pf.bigEndian;
  f.trueColour = pf.trueColour;
  f.redMax = pf.redMax;
  f.greenMax = pf.greenMax;
  f.blueMax = pf.blueMax;
  f.redShift = pf.redShift;
  f.greenShift = pf.greenShift;
  f.blueShift = pf.blueShift;
  return f;
}

rfb::PixelFormat toPixelFormat(const xzel_pixfmt& f) {
  return rfb::PixelFormat(f.bpp, f.depth, f.bigEndian != 0, f.trueColour != 0, f.redMax, f.greenMax,
                          f.blueMax, f.redShift, f.greenShift, f.blueShift);
}

bool defaultsSet = false;

void ensureScreenDefaults() {
  if (!defaultsSet) setScreenDefaults();
}

void setScreenDefaults() {
  defaultsSet = true;
  for (int i = 0; i < XZEL_MAX_SCREENS; i++) {
    xzel_screen_rec& r = xzel_screenInfo[i];
    r.index = i;
    r.width = 1024;
    r.height = 768;
    r.dpi = 100;
    r.allocWidth = r.allocHeight = 0;
    r.blackPixel = 0;
    r.whitePixel = 0xFFFFFF;
    r.lineBias = 0;
    r.format = pixelFormatForDepth(24);
  }
  xzel_numScreens = 1;
  lastScreen = -1;
  memset(xzel_pixmapDepths, 0, sizeof(xzel_pixmapDepths));
  xzel_pixmapDepths[1] = 1;
}

}  // namespace xzel

// Returns 0 for a size or bpp it refuses, leaving strideBytes unwritten. A width of 5 at 8 bpp is
// 40 bits, which takes two 32-bit units, so the stride is 8 bytes and 3 lines need 24.
extern "C" size_t xzel_framebufferBytes(int width, int height, int bpp, int* strideBytes) {
  if (width < 1 || height < 1 || width > XZEL_MAX_SIDE || height > XZEL_MAX_SIDE) return 0;
  if (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 32) return 0;
  // Bytes per line rounded up to whole 32-bit units, all in 64 bits.
  uint64_t line = ((uint64_t)width * (uint64_t)bpp + 31) / 32 * 4;
  uint64_t size = line * (uint64_t)height;
  // Checked while still in 64 bits, so the cast to size_t below cannot cut the value short where
  // size_t is narrower.
  if (size > SIZE_MAX / 2) return 0;
  if (strideBytes) *strideBytes = (int)line;
  return (size_t)size;
}
