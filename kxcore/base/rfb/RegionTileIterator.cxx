#include "rfb/RegionTileIterator.h"

#include "plat/Exception.h"

namespace rfb {

RegionTileIterator::RegionTileIterator(const Region& region, int maxArea, int multipleOf)
    : current_(region.begin()), end_(region.end()), maxArea_(maxArea), multipleOf_(multipleOf) {
  startBox();
}

void RegionTileIterator::startBox() {
  if (current_ == end_) return;
  box_ = Rect(*current_);
  x_ = box_.tl.x;
  y_ = box_.tl.y;
  if (maxArea_ > box_.area()) {
    w_ = box_.width();
    h_ = box_.height();
    return;
  }
  int multipleOf = multipleOf_;
  PLAT_ASSERT(multipleOf > 0);
  // Tiles of width 0 would never move the walk on.
  int maxArea = maxArea_;
  PLAT_ASSERT(maxArea / multipleOf >= multipleOf);
  w_ = ((maxArea / multipleOf) / multipleOf) * multipleOf;
  h_ = multipleOf;
  if (w_ > box_.width()) {
    w_ = box_.width();
    h_ = ((maxArea / w_) / multipleOf) * multipleOf;
  }
}

Rect RegionTileIterator::tile() const {
  return Rect(x_, y_, x_ + w_, y_ + h_).intersect(box_);
}

void RegionTileIterator::next() {
  x_ += w_;
  if (x_ < box_.br.x) return;
  x_ = box_.tl.x;
  y_ += h_;
  if (y_ < box_.br.y) return;
  ++current_;
  startBox();
}

}  // namespace rfb
