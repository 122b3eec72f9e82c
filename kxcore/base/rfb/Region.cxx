/*
 * Gives Xregion's plain region structure an owner: constructors, destructor and moves manage its
 * box list, and the set operations pass straight through to Xregion. A region is its extents plus
 * a list of boxes in bands, and a null data pointer means that the extents are the only box. Box
 * lists supplied from outside, through setRects or read, go through checkBands before they count
 * as valid, while addRects, limitRects and alignedTo build theirs by uniting single rectangles.
 */
#include "rfb/Region.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace rfb {

namespace {

// The union of rects[0..count), built by halving so that the band sweeps
// stay balanced.
Region unionOf(const Rect* rects, int count) {
  // Five rectangles split into two and three, so the recursion is only as deep as the number of
  // halvings. No rectangles give an empty region.
  if (count <= 0) return Region();
  if (count == 1) return Region(rects[0]);
  int half = count / 2;
  Region a = unionOf(rects, half);
  Region b = unionOf(rects + half, count - half);
  a.assignUnion(b);
  return a;
}

void printBox(char (&buf)[64], const RgnRect& b) {
  std::snprintf(buf, sizeof(buf), "%d,%d to %d,%d", b.x1, b.y1, b.x2, b.y2);
}

// Callers rely on this not returning: setRects would otherwise go on to store the list it has just
// rejected.
[[noreturn]] void badRegion(const char* reason) {
  plat::ProtocolError e;
  e.appendf("invalid region (%s)", reason);
  throw e;
}

// Lower edge of the grid cell holding v; the remainder is taken
// non-negative so that negative coordinates align downwards too.
int64_t alignDown(int64_t v, int64_t step, int64_t offset) {
  // For v = -5, step 16 and offset 0 the remainder is -5, corrected to 11, and the result is -16;
  // plain truncation would give 0.
  int64_t rem = (v - offset) % step;
  if (rem < 0) rem += step;
  return v - rem;
}

}  // namespace

Region::Region() {
  Xregion::init(&rgn_);
}

Region::Region(const Rect& r) {
  // The conversion clamps each corner into 16 bits, so a right edge of 40000 becomes 32767.
  Xregion::initBox(&rgn_, RgnRect(r));
}

Region::Region(const Region& other) {
  Xregion::init(&rgn_);
  Xregion::copy(&rgn_, &other.rgn_);
}

Region::Region(Region&& other) noexcept {
  // The empty state set up here is what swap leaves in other, which therefore stays usable.
  Xregion::init(&rgn_);
  swap(other);
}

Region::~Region() {
  Xregion::uninit(&rgn_);
}

Region& Region::operator=(const Region& other) {
  Xregion::copy(&rgn_, &other.rgn_);
  return *this;
}

Region& Region::operator=(Region&& other) noexcept {
  take(other);
  return *this;
}

void Region::take(Region& other) {
  // Without this check, the box list would be released and then adopted again.
  if (&other == this) return;
  Xregion::uninit(&rgn_);
  rgn_ = other.rgn_;
  // The structure was copied bit for bit, so other must forget the box list or both would release
  // it.
  Xregion::init(&other.rgn_);
}

void Region::swap(Region& other) noexcept {
  std::swap(rgn_, other.rgn_);
}

void Region::clear() {
  Xregion::clear(&rgn_);
}

void Region::reset(const Rect& r) {
  // initBox sets up a structure from scratch, as in the constructor, so the old box list has to be
  // released first.
  Xregion::uninit(&rgn_);
  Xregion::initBox(&rgn_, RgnRect(r));
}

bool Region::assignIntersect(const Region& r) {
  return Xregion::intersect(&rgn_, &rgn_, &r.rgn_);
}

bool Region::assignUnion(const Region& r) {
  // Accumulating damage one rectangle at a time is the common case.
  if (r.rgn_.data == nullptr) return Xregion::uniteBox(&rgn_, r.rgn_.extents);
  return Xregion::unite(&rgn_, &rgn_, &r.rgn_);
}

bool Region::assignSubtract(const Region& r) {
  return Xregion::subtract(&rgn_, &rgn_, &r.rgn_);
}

Region Region::intersect(const Region& r) const {
  Region out;
  Xregion::intersect(&out.rgn_, &rgn_, &r.rgn_);
  return out;
}

Region Region::unite(const Region& r) const {
  Region out;
  Xregion::unite(&out.rgn_, &rgn_, &r.rgn_);
  return out;
}

Region Region::subtract(const Region& r) const {
  Region out;
  Xregion::subtract(&out.rgn_, &rgn_, &r.rgn_);
  return out;
}

void Region::translate(int dx, int dy) {
  Xregion::translate(&rgn_, dx, dy);
}

void Region::setRects(const RgnRect& extents, int count, const RgnRect* boxes) {
  if (count < 0) badRegion("negative box count");
  if (count == 0) {
    rgn_.extents = extents;
    Xregion::clear(&rgn_);
    return;
  }
  // A single box is by definition the extents, so boxes is not read.
  if (count == 1) {
    Xregion::uninit(&rgn_);
    Xregion::initBox(&rgn_, extents);
    return;
  }
  // Checked before resetBoxes touches the region, so a rejected list leaves the old contents in
  // place.
  if (const char* reason = Xregion::checkBands(extents, count, boxes)) badRegion(reason);
  RgnRect* dst = Xregion::resetBoxes(&rgn_, count);
  std::copy(boxes, boxes + count, dst);
  rgn_.extents = extents;
}

void Region::addRects(int count, const Rect* rects) {
  Region all = unionOf(rects, count);
  // An empty region can simply adopt the new one without a merge. A broken region is kept out of
  // this shortcut and goes through the union.
  if (isEmpty() && !isBroken()) {
    take(all);
  } else {
    assignUnion(all);
  }
}

void Region::limitRects(int maxRects) {
  if (numRects() <= maxRects || isBroken()) return;
  // Boxes of a band share y1 and y2 and run left to right.
  std::vector<Rect> bands;
  // Each band shrinks to one box from its first left edge to its last right edge, gaps included:
  // boxes at x 0 to 5 and 20 to 30 become 0 to 30. The region can only grow, so nothing it covered
  // is lost.
  for (const RgnRect& b : *this) {
    if (!bands.empty() && bands.back().tl.y == b.y1 && bands.back().br.y == b.y2)
      bands.back().br.x = b.x2;
    else
      bands.emplace_back(b.x1, b.y1, b.x2, b.y2);
  }
  // One box per band is still too many, so the bounding box has to do.
  if (int(bands.size()) > maxRects) {
    reset(extents());
    return;
  }
  Region covered = unionOf(bands.data(), int(bands.size()));
  take(covered);
}

Region Region::alignedTo(const plat::Point& step, const plat::Point& offset) const {
  PLAT_ASSERT(step.x > 0 && step.y > 0);
  if (isEmpty()) return Region();
  std::vector<Rect> widened;
  widened.reserve(size_t(numRects()));
  for (const RgnRect& b : *this) {
    int64_t x1 = alignDown(b.x1, step.x, offset.x);
    int64_t y1 = alignDown(b.y1, step.y, offset.y);
    // Adding step - 1 first rounds the far edge up: with step 16, 20 becomes 35 and then 32, while
    // 32 becomes 47 and stays 32. The sums are 64-bit so that a large step cannot overflow.
    int64_t x2 = alignDown(int64_t(b.x2) + step.x - 1, step.x, offset.x);
    int64_t y2 = alignDown(int64_t(b.y2) + step.y - 1, step.y, offset.y);
    widened.emplace_back(
        int(std::clamp<int64_t>(x1, -32768, 32767)), int(std::clamp<int64_t>(y1, -32768, 32767)),
        int(std::clamp<int64_t>(x2, -32768, 32767)), int(std::clamp<int64_t>(y2, -32768, 32767)));
  }
  // Neighbouring boxes may overlap once widened, so they are united rather than stored as a list.
  return unionOf(widened.data(), int(widened.size()));
}

void Region::write(rdr::OutStream& os) const {
  int64_t n = isBroken() ? 0 : Xregion::numRects(&rgn_);
  // The count is 16 bits on the wire; a longer list would be misread.
  if (n > 65535) {
    throw plat::Exception(plat::kFmt, "Region too complex to send (%lld boxes)", (long long)n);
  }
  os.writeU16(uint16_t(n));
  const RgnRect& e = rgn_.extents;
  os.writeU16(uint16_t(e.x1));
  os.writeU16(uint16_t(e.y1));
  os.writeU16(uint16_t(e.x2));
  os.writeU16(uint16_t(e.y2));
  // A lone box equals the extents already written, so the list follows only from two boxes on:
  // three boxes take 10 + 3 * 8 = 34 bytes. read makes the same distinction.
  if (n < 2) return;
  for (const RgnRect& b : *this) {
    os.writeU16(uint16_t(b.x1));
    os.writeU16(uint16_t(b.y1));
    os.writeU16(uint16_t(b.x2));
    os.writeU16(uint16_t(b.y2));
  }
}

// Can be resumed after an exception from the stream. state is -1 before a new region and otherwise
// the index of the next box; the caller keeps it and the region untouched between calls, and the
// region is not usable until state is -1 again.
void Region::read(rdr::InStream& is, int& state) {
  if (state == -1) {
    int count = is.readU16();
    RgnRect e;
    e.x1 = int16_t(is.readU16());
    e.y1 = int16_t(is.readU16());
    e.x2 = int16_t(is.readU16());
    e.y2 = int16_t(is.readU16());
    is.setCheckpoint();
    // Finished in one go, with state still at -1.
    if (count <= 1) {
      Xregion::uninit(&rgn_);
      Xregion::initBox(&rgn_, e);
      return;
    }
    Xregion::resetBoxes(&rgn_, count);
    rgn_.extents = e;
    state = 0;
  }
  Xregion::RegData* d = rgn_.data;
  // A resumed call needs the list an earlier call allocated; state is reset so that the next call
  // starts afresh.
  if (d == nullptr || d->size == 0 || state < 0 || state > d->numRects) {
    state = -1;
    clear();
    throw plat::Exception("Region::read: no read in progress");
  }
  RgnRect* boxes = d->rects();
  while (state < d->numRects) {
    RgnRect b;
    b.x1 = int16_t(is.readU16());
    b.y1 = int16_t(is.readU16());
    b.x2 = int16_t(is.readU16());
    b.y2 = int16_t(is.readU16());
    // Stored only once all four coordinates are in, and state moves on after the checkpoint, so a
    // repeated call rereads a box that was cut short.
    boxes[state] = b;
    is.setCheckpoint();
    state++;
  }
  // Reset ahead of the check, so that a rejected region does not leave a read half open.
  state = -1;
  // Regions arrive from other processes: never trust the band order.
  if (const char* reason = Xregion::checkBands(rgn_.extents, d->numRects, boxes)) {
    clear();
    badRegion(reason);
  }
}

std::string Region::print() const {
  char buf[64];
  printBox(buf, rgn_.extents);
  char line[128];
  std::snprintf(line, sizeof(line), "num rects %3d extents %s\n", numRects(), buf);
  std::string s = line;
  for (const RgnRect& b : *this) {
    printBox(buf, b);
    s += "    rect ";
    s += buf;
    s += "\n";
  }
  return s;
}

}  // namespace rfb
