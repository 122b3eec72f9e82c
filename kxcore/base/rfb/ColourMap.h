#pragma once

#include "rfb/Rgb.h"

namespace rfb {

// Read access to the colours of a colour-map pixel format.
class ColourMap {
 public:
  virtual ~ColourMap();
  // Leaves *out unchanged for an index the map does not hold.
  virtual void lookup(int index, Rgb* out) const = 0;
  virtual int size() const = 0;
  // The index of the closest entry (least squared distance, the first on a
  // tie); 0 for an empty map.
  virtual int nearest(const Rgb& c) const;
  // True for maps whose nearest index is the sum of the nearest indexes of
  // the three single-component colours (the colour cube).
  virtual bool isOrthogonal() const { return false; }
};

}  // namespace rfb
