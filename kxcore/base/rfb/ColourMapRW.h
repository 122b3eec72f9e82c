#pragma once

#include "rfb/ColourMap.h"

namespace rfb {

class ColourMapRW : public ColourMap {
 public:
  virtual void set(int index, const Rgb& c) = 0;
  // set() of every entry of other.
  virtual void copyFrom(const ColourMap& other);
};

}  // namespace rfb
