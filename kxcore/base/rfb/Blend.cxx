/*
 * Per-pixel blend functions sharing one signature, so that callers can pass them as a BlendOp.
 * Adding 127 before dividing by 255 rounds to nearest.
 */
#include "rfb/Blend.h"

namespace rfb {

namespace {

int grey(const Rgba& s) {
  // The weights add up to 65536, so white stays exactly 255.
  return (s.green * 38666 + s.red * 19661 + s.blue * 7209) >> 16;
}

}  // namespace

void blendCopy(const Rgba& s, Rgba& d) {
  d = s;
}

void blendOver(const Rgba& s, Rgba& d) {
  int e = 255 - s.alpha;
  // Red 100 at alpha 128 over red 200 gives 100 + 100 = 200. The sum stays within 255 as long as
  // no source component exceeds its alpha.
  d.red = s.red + (d.red * e + 127) / 255;
  d.green = s.green + (d.green * e + 127) / 255;
  d.blue = s.blue + (d.blue * e + 127) / 255;
  d.alpha = s.alpha + (d.alpha * e + 127) / 255;
}

void blendHalfOver(const Rgba& s, Rgba& d) {
  int e = 255 - (s.alpha * 127 + 127) / 255;
  d.red = (s.red * 127 + d.red * e + 127) / 255;
  d.green = (s.green * 127 + d.green * e + 127) / 255;
  d.blue = (s.blue * 127 + d.blue * e + 127) / 255;
  d.alpha = (s.alpha * 127 + d.alpha * e + 127) / 255;
}

void blendGrey(const Rgba& s, Rgba& d) {
  int y = grey(s);
  d = Rgba(y, y, y, s.alpha);
}

void blendGreyOver(const Rgba& s, Rgba& d) {
  int y = grey(s);
  int e = 255 - s.alpha;
  d.red = y + (e * d.red + 127) / 255;
  d.green = y + (e * d.green + 127) / 255;
  d.blue = y + (e * d.blue + 127) / 255;
  d.alpha = s.alpha + (e * d.alpha + 127) / 255;
}

void blendPremultiply(const Rgba& s, Rgba& d) {
  d = Rgba((s.red * s.alpha + 127) / 255, (s.green * s.alpha + 127) / 255,
           (s.blue * s.alpha + 127) / 255, s.alpha);
}

void blendUnpremultiply(const Rgba& s, Rgba& d) {
  int a = s.alpha;
  if (a == 0) {
    d = Rgba(0, 0, 0, 0);
    return;
  }
  // Adding a / 2 rounds to nearest: 64 at alpha 128 becomes 128.
  d = Rgba((s.red * 255 + a / 2) / a, (s.green * 255 + a / 2) / a, (s.blue * 255 + a / 2) / a, a);
}

}  // namespace rfb
