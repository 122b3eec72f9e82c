/*
 * Copies a map entry by entry, using only the virtual accessors.
 */
#include "rfb/ColourMapRW.h"

namespace rfb {

void ColourMapRW::copyFrom(const ColourMap& other) {
  int n = other.size();
  for (int i = 0; i < n; i++) {
    Rgb c;
    other.lookup(i, &c);
    set(i, c);
  }
}

}  // namespace rfb
