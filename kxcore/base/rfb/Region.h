#pragma once

#include <string>

#include "Xregion/miregion.h"
#include "plat/Point.h"
#include "rfb/Rect.h"
#include "rfb/RgnRect.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

// A set of pixels kept as y-x banded boxes with 16-bit coordinates. The
// set operations return false only when the result is broken (a box block
// could not be enlarged); a broken region behaves as empty and every
// operation with it fails again.
class Region {
 public:
  Region();
  // Clamped to 16 bits; empty when the clamped box is.
  explicit Region(const Rect& r);
  Region(const Region& other);
  Region(Region&& other) noexcept;
  ~Region();
  Region& operator=(const Region& other);
  Region& operator=(Region&& other) noexcept;

  // Moves other's contents here and leaves other empty.
  void take(Region& other);
  void swap(Region& other) noexcept;

  // Empties the region in place, keeping its box block for reuse.
  void clear();
  void reset(const Rect& r);

  bool assignIntersect(const Region& r);
  bool assignUnion(const Region& r);
  bool assignSubtract(const Region& r);
  Region intersect(const Region& r) const;
  Region unite(const Region& r) const;
  Region subtract(const Region& r) const;

  // What leaves the 16-bit range is cut off.
  void translate(int dx, int dy);

  bool isEmpty() const { return Xregion::isEmpty(&rgn_) || isBroken(); }
  bool isBroken() const { return Xregion::isBroken(&rgn_); }
  int numRects() const { return int(Xregion::numRects(&rgn_)); }
  Rect extents() const { return Rect(rgn_.extents); }
  // The boxes top to bottom, and left to right within a band.
  const RgnRect* begin() const { return Xregion::rects(&rgn_); }
  const RgnRect* end() const { return begin() + Xregion::numRects(&rgn_); }

  // Same extents and the same boxes; two empty regions are equal only when
  // their degenerate extents are.
  bool equals(const Region& r) const { return Xregion::equal(&rgn_, &r.rgn_); }
  // 0: box outside; 1: inside; 2: partly inside.
  int rectIn(const RgnRect& box) const { return Xregion::rectIn(&rgn_, box); }
  bool containsPoint(int x, int y, RgnRect* box = nullptr) const {
    return Xregion::containsPoint(&rgn_, x, y, box);
  }

  // Takes a box list in band order with its extents, from another process
  // (the X display's damage). A list that breaks the band rules raises
  // plat::ProtocolError and leaves the region as it was.
  void setRects(const RgnRect& extents, int count, const RgnRect* boxes);
  // Unites count rectangles (clamped, empty ones ignored) into the region.
  void addRects(int count, const Rect* rects);
  // Keeps the region at most maxRects boxes (maxRects >= 1) by covering more:
  // past the limit each band becomes one box, its extents, and when there
  // are still too many bands the region becomes its extents. Costs
  // O(n log n) in the boxes, so that a caller gathering many small areas
  // (a viewer's update requests) stays fast.
  void limitRects(int maxRects);
  // Every box widened outward to the grid x = offset.x + k * step.x (and the
  // same for y); steps must be positive.
  Region alignedTo(const plat::Point& step, const plat::Point& offset) const;

  // Wire form: u16 count, the extents, then the boxes when count >= 2. A
  // region of more than 65535 boxes cannot be written (plat::Exception).
  void write(rdr::OutStream& os) const;
  // Resumable read from a non-blocking stream: state is -1 before the first
  // call and after completion; a would-block exception leaves state at the
  // next box to read. Malformed box lists raise plat::ProtocolError and
  // leave the region empty.
  void read(rdr::InStream& is, int& state);

  // For debugging: "num rects ... extents ..." and one line per box.
  std::string print() const;

 private:
  Xregion::Region rgn_;
};

}  // namespace rfb
