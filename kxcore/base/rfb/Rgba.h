#pragma once

#include "rfb/Rgb.h"

namespace rfb {

// A colour with alpha, each component 0..255.
struct Rgba : Rgb {
  int alpha = 0;

  constexpr Rgba() = default;
  constexpr Rgba(int r, int g, int b, int a) : Rgb(r, g, b), alpha(a) {}
  bool operator==(const Rgba&) const = default;
};

}  // namespace rfb
