#pragma once

namespace rfb {

// A colour, each component 0..255.
struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;

  constexpr Rgb() = default;
  constexpr Rgb(int r, int g, int b) : red(r), green(g), blue(b) {}
  bool operator==(const Rgb&) const = default;
};

}  // namespace rfb
