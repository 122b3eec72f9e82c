#pragma once

#include "rfb/Rect.h"
#include "rfb/Region.h"

namespace rfb {

// Walks a region's boxes in pieces of at most maxArea pixels, each box row by
// row and left to right. A box at least maxArea in area is cut into tiles
// multipleOf high (or multipleOf-multiples high when the box is narrow);
// that needs multipleOf > 0 and maxArea >= multipleOf squared.
class RegionTileIterator {
 public:
  // The region must outlive the walk and stay unchanged.
  RegionTileIterator(const Region& region, int maxArea, int multipleOf);

  bool done() const { return current_ == end_; }
  Rect tile() const;
  void next();

 private:
  void startBox();

  const RgnRect* current_;  // not owned: the region's boxes
  const RgnRect* end_;
  int maxArea_;
  int multipleOf_;
  Rect box_;
  int x_ = 0, y_ = 0;
  int w_ = 0, h_ = 0;
};

}  // namespace rfb
