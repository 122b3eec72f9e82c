#pragma once

#include "rfb/ColourMap.h"

namespace rfb {

// An orthogonal colour cube: index (r * greenLevels + g) * blueLevels + b
// stands for the levels r, g, b spread evenly over 0..255.
class ColorCubeOrth : public ColourMap {
 public:
  ColorCubeOrth(int redLevels, int greenLevels, int blueLevels)
      : redLevels(redLevels), greenLevels(greenLevels), blueLevels(blueLevels) {}

  void lookup(int index, Rgb* out) const override;
  int size() const override { return redLevels * greenLevels * blueLevels; }
  int nearest(const Rgb& c) const override;
  bool isOrthogonal() const override { return true; }

  int redLevels;
  int greenLevels;
  int blueLevels;
};

}  // namespace rfb
