/*
 * Finds the nearest colour by trying every entry through the virtual size() and lookup().
 */
#include "rfb/ColourMap.h"

namespace rfb {

ColourMap::~ColourMap() = default;

int ColourMap::nearest(const Rgb& c) const {
  int best = 0;
  long bestDistance = -1;
  int n = size();
  for (int i = 0; i < n; i++) {
    Rgb e;
    lookup(i, &e);
    long dr = e.red - c.red, dg = e.green - c.green, db = e.blue - c.blue;
    long d = dr * dr + dg * dg + db * db;
    // The negative start admits the first entry; the strict comparison keeps earlier ones on ties.
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace rfb
