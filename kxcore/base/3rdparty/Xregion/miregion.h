#pragma once

// Y-x banded regions: a set of pixels kept as boxes sorted top to bottom and,
// within a band of equal y range, left to right. The operations keep these
// rules (checked by checkBands):
//  1. boxes sorted by y1, then x1; no box is empty;
//  2. boxes with the same y1 form a band and share y1 and y2;
//  3. boxes of a band neither overlap nor touch;
//  4. bands do not overlap vertically;
//  5. bands that touch vertically never have identical x spans;
//  6. extents is the exact bounding box of the boxes.

#include <cstdint>

namespace Xregion {

// x2 and y2 are exclusive.
struct Box {
  int16_t x1, y1, x2, y2;
};

// A box block: this header followed by `size` boxes. A block of n boxes
// takes 16 + 8n bytes.
struct RegData {
  int64_t size;      // capacity in boxes; 0 for the two shared blocks
  int64_t numRects;  // boxes in use

  Box* rects() { return reinterpret_cast<Box*>(this + 1); }
  const Box* rects() const { return reinterpret_cast<const Box*>(this + 1); }
};
static_assert(sizeof(RegData) == 16 && sizeof(Box) == 8);

// data is one of: null (the region is the single box `extents`), &emptyData
// (empty; extents degenerate), &brokenData (a failed enlargement; behaves as
// empty and poisons every operation), or a block owned by this region alone.
struct Region {
  Box extents;
  RegData* data;
};

// The shared blocks; never written, never freed.
extern RegData emptyData;
extern RegData brokenData;

// Empty region, extents 0,0,0,0.
void init(Region* r);
// The single box b, or empty (degenerate at b's top-left) when b is empty.
void initBox(Region* r, const Box& b);
// Frees an owned block; r must be initialised again before reuse.
void uninit(Region* r);

// Empties r in place: extents degenerate at its top-left, an owned block is
// kept with no boxes.
void clear(Region* r);

inline bool isBroken(const Region* r) {
  return r->data == &brokenData;
}
inline bool isEmpty(const Region* r) {
  return r->data != nullptr && r->data->numRects == 0;
}
inline int64_t numRects(const Region* r) {
  return r->data ? r->data->numRects : 1;
}
// The boxes in band order; a region without a block yields its extents.
inline const Box* rects(const Region* r) {
  return r->data ? r->data->rects() : &r->extents;
}

// Each returns false only when the result is broken. The result may be one
// of the operands.
bool copy(Region* dst, const Region* src);
bool intersect(Region* result, const Region* a, const Region* b);
bool unite(Region* result, const Region* a, const Region* b);
bool subtract(Region* result, const Region* minuend, const Region* subtrahend);

// r := r ∪ b, avoiding the band sweep when b extends the last band or
// starts a new band below it.
bool uniteBox(Region* r, Box b);

// Moves r by (dx, dy); what leaves the 16-bit range is cut off.
void translate(Region* r, int dx, int dy);

// 0: b does not meet r; 1: b lies inside r; 2: partly inside.
enum { kRectOut = 0, kRectIn = 1, kRectPart = 2 };
int rectIn(const Region* r, const Box& b);

// Same extents and the same boxes in the same order.
bool equal(const Region* a, const Region* b);

// True when a box of r holds (x, y); that box is copied to *box when given.
bool containsPoint(const Region* r, int x, int y, Box* box);

// Gives r an owned block of capacity at least n (reusing its own when large
// enough) holding n boxes whose contents the caller fills; extents is left as
// it is. Returns the box array.
Box* resetBoxes(Region* r, int64_t n);

// Null when count boxes and extents obey the band rules, else the first rule
// broken, as a short static text.
const char* checkBands(const Box& extents, int64_t count, const Box* boxes);

}  // namespace Xregion
