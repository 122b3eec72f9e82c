#pragma once

#include <algorithm>
#include <cstdint>

#include "plat/Point.h"
#include "rfb/RgnRect.h"

namespace rfb {

// A rectangle with 32-bit corners: tl inclusive, br exclusive.
struct Rect {
  plat::Point tl;
  plat::Point br;

  constexpr Rect() = default;
  constexpr Rect(int x1, int y1, int x2, int y2) : tl(x1, y1), br(x2, y2) {}
  constexpr Rect(const plat::Point& topLeft, const plat::Point& bottomRight)
      : tl(topLeft), br(bottomRight) {}
  // Widens a region box.
  explicit constexpr Rect(const RgnRect& r) : tl(r.x1, r.y1), br(r.x2, r.y2) {}

  // Clamps each coordinate separately into the 16-bit range.
  explicit operator RgnRect() const {
    return RgnRect{clamp16(tl.x), clamp16(tl.y), clamp16(br.x), clamp16(br.y)};
  }

  bool operator==(const Rect&) const = default;

  int width() const { return br.x - tl.x; }
  int height() const { return br.y - tl.y; }
  // 0 for an empty rectangle.
  int64_t area() const { return isEmpty() ? 0 : int64_t(width()) * height(); }
  bool isEmpty() const { return br.x <= tl.x || br.y <= tl.y; }

  bool encloses(const Rect& r) const {
    return tl.x <= r.tl.x && tl.y <= r.tl.y && r.br.x <= br.x && r.br.y <= br.y;
  }
  bool contains(const plat::Point& p) const {
    return tl.x <= p.x && p.x < br.x && tl.y <= p.y && p.y < br.y;
  }

  // This rectangle clipped to c; the corners never cross, so an empty result
  // still lies inside c.
  Rect intersect(const Rect& c) const {
    Rect r;
    r.br.x = std::min(br.x, c.br.x);
    r.tl.x = std::min(std::max(tl.x, c.tl.x), r.br.x);
    r.br.y = std::min(br.y, c.br.y);
    r.tl.y = std::min(std::max(tl.y, c.tl.y), r.br.y);
    return r;
  }

  Rect translate(const plat::Point& d) const {
    return Rect(tl.x + d.x, tl.y + d.y, br.x + d.x, br.y + d.y);
  }

 private:
  static int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }
};

}  // namespace rfb
