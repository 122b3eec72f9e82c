#pragma once

namespace plat {

// A rectangle by its edges, in signed 32-bit coordinates.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool operator==(const Rect&) const = default;
};

// Reads either "x1,y1 to x2,y2" (edges) or "WxH at X,Y" (size and position),
// told apart by whether ',' or 'x' comes first. Returns false on any failure,
// out then unchanged.
bool parseRect(Rect& out, const char* text);

}  // namespace plat
