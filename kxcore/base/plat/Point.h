#pragma once

namespace plat {

// A position or a size in signed 32-bit coordinates.
struct Point {
  int x = 0;
  int y = 0;

  constexpr Point() = default;
  constexpr Point(int x_, int y_) : x(x_), y(y_) {}
  bool operator==(const Point&) const = default;

  // W, then 'x' or ',', then H, each a whole decimal number (leading white
  // space allowed); a bad number raises BadNum.
  static Point parse(const char* text);
  // The same, reporting every failure as false (out is then unchanged).
  static bool tryParse(Point& out, const char* text);
};

}  // namespace plat
