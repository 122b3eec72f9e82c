/*
 * Converts between colours and cube indexes by arithmetic, with no stored table.
 */
#include "rfb/ColorCubeOrth.h"

namespace rfb {

namespace {

// Level l of n spread over 0..255; a single level is 0.
int levelValue(int l, int n) {
  return n <= 1 ? 0 : (l * 255 + (n - 1) / 2) / (n - 1);
}

int nearestLevel(int c, int n) {
  // Rounds to the closest level: 100 with 6 levels gives 2, which stands for 102.
  return (c * (n - 1) + 127) / 255;
}

}  // namespace

void ColorCubeOrth::lookup(int index, Rgb* out) const {
  // The unsigned comparison also rejects negative indexes, leaving *out untouched.
  if (unsigned(index) >= unsigned(size())) return;
  int r = index / blueLevels / greenLevels;
  int g = (index / blueLevels) % greenLevels;
  int b = index % blueLevels;
  *out = Rgb(levelValue(r, redLevels), levelValue(g, greenLevels), levelValue(b, blueLevels));
}

int ColorCubeOrth::nearest(const Rgb& c) const {
  return (nearestLevel(c.red, redLevels) * greenLevels + nearestLevel(c.green, greenLevels)) *
             blueLevels +
         nearestLevel(c.blue, blueLevels);
}

}  // namespace rfb
