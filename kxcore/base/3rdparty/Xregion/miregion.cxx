#include "Xregion/miregion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "plat/Exception.h"

namespace Xregion {

RegData emptyData = {0, 0};
RegData brokenData = {0, 0};

namespace {

constexpr int kMin16 = -32768;
constexpr int kMax16 = 32767;

size_t blockBytes(int64_t n) {
  return sizeof(RegData) + size_t(n) * sizeof(Box);
}

// A block of capacity n > 0; running out of memory here stops the process.
RegData* newBlock(int64_t n) {
  PLAT_ASSERT(n > 0);
  void* p = std::malloc(blockBytes(n));
  PLAT_ASSERT(p);
  RegData* d = static_cast<RegData*>(p);
  d->size = n;
  d->numRects = 0;
  return d;
}

bool owned(const RegData* d) {
  return d != nullptr && d->size > 0;
}

void freeData(Region* r) {
  if (owned(r->data)) std::free(r->data);
}

Box makeBox(int x1, int y1, int x2, int y2) {
  return Box{int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
}

bool boxEmpty(const Box& b) {
  return b.x1 >= b.x2 || b.y1 >= b.y2;
}

bool boxesOverlap(const Box& a, const Box& b) {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

bool boxContains(const Box& outer, const Box& inner) {
  return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && inner.x2 <= outer.x2 &&
         inner.y2 <= outer.y2;
}

void makeEmpty(Region* r, int x, int y) {
  freeData(r);
  r->data = &emptyData;
  r->extents = makeBox(x, y, x, y);
}

void makeBroken(Region* r) {
  freeData(r);
  r->data = &brokenData;
  r->extents.x2 = r->extents.x1;
  r->extents.y2 = r->extents.y1;
}

// b is taken by value: it may lie in the block being freed.
void makeSingle(Region* r, Box b) {
  freeData(r);
  r->data = nullptr;
  r->extents = b;
}

// Room for n more boxes in r's block. A single box moves into a block of
// n + 1; the shared empty block is replaced by one of exactly n; a full block
// grows by its box count (by 250 beyond 500 boxes) for one more box, by
// exactly n for more. False, with r broken, when the block cannot grow.
bool makeRoom(Region* r, int64_t n) {
  RegData* d = r->data;
  if (d == nullptr) {
    RegData* nd = newBlock(n + 1);
    nd->rects()[0] = r->extents;
    nd->numRects = 1;
    r->data = nd;
    return true;
  }
  if (d == &brokenData) return false;
  if (d->size == 0) {
    r->data = newBlock(n);
    return true;
  }
  if (d->size - d->numRects >= n) return true;
  int64_t grow = n > 1 ? n : std::max<int64_t>(d->numRects <= 500 ? d->numRects : 250, 1);
  void* p = std::realloc(d, blockBytes(d->size + grow));
  if (p == nullptr) {
    makeBroken(r);
    return false;
  }
  d = static_cast<RegData*>(p);
  d->size += grow;
  r->data = d;
  return true;
}

// Extents of a non-empty band-ordered box list.
Box boundsOf(const Box* boxes, int64_t n) {
  Box e = makeBox(boxes[0].x1, boxes[0].y1, boxes[0].x2, boxes[n - 1].y2);
  for (int64_t i = 0; i < n; i++) {
    e.x1 = std::min(e.x1, boxes[i].x1);
    e.x2 = std::max(e.x2, boxes[i].x2);
  }
  return e;
}

// Whether the bands [p, p + n) and [c, c + n) have the same x spans.
bool sameSpans(const Box* p, const Box* c, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    if (p[i].x1 != c[i].x1 || p[i].x2 != c[i].x2) return false;
  }
  return true;
}

// The result of a band sweep, built in a block of its own so that the
// operands may include the destination.
class Builder {
 public:
  explicit Builder(int64_t capacity) {
    r_.extents = makeBox(0, 0, 0, 0);
    r_.data = newBlock(std::max<int64_t>(capacity, 1));
  }
  ~Builder() { freeData(&r_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  bool ok() const { return !isBroken(&r_); }
  int64_t count() const { return r_.data->numRects; }

  void add(int x1, int y1, int x2, int y2) {
    RegData* d = r_.data;
    if (d->numRects == d->size) {
      if (!makeRoom(&r_, 1)) return;
      d = r_.data;
    }
    d->rects()[d->numRects++] = makeBox(x1, y1, x2, y2);
  }

  // Merges the band that starts at cur (the last one) into the band that
  // starts at prev when they touch and have the same spans. Returns the
  // start of the band that the next band is to be compared with.
  int64_t coalesce(int64_t prev, int64_t cur) {
    RegData* d = r_.data;
    int64_t n = d->numRects - cur;
    if (prev < 0 || cur - prev != n) return cur;
    Box* p = d->rects() + prev;
    Box* c = d->rects() + cur;
    if (p->y2 != c->y1 || !sameSpans(p, c, n)) return cur;
    for (int64_t i = 0; i < n; i++)
      p[i].y2 = c->y2;
    d->numRects = cur;
    return prev;
  }

  // Hands the boxes over to result, tidied: no box leaves result empty at
  // (emptyX, emptyY), one box needs no block, and a block holding less than
  // half of a capacity above 50 is cut to size.
  bool install(Region* result, int emptyX, int emptyY) {
    if (!ok()) {
      makeBroken(result);
      return false;
    }
    int64_t n = count();
    if (n == 0) {
      makeEmpty(result, emptyX, emptyY);
      return true;
    }
    if (n == 1) {
      makeSingle(result, r_.data->rects()[0]);
      return true;
    }
    RegData* d = r_.data;
    if (d->size > 50 && n < d->size / 2) {
      if (void* p = std::realloc(d, blockBytes(n))) {
        d = static_cast<RegData*>(p);
        d->size = n;
      }
    }
    r_.data = &emptyData;
    freeData(result);
    result->data = d;
    result->extents = boundsOf(d->rects(), n);
    return true;
  }

 private:
  Region r_;
};

using BandFn = void (*)(Builder& out, const Box* a, const Box* aEnd, const Box* b, const Box* bEnd,
                        int y1, int y2);

const Box* bandEnd(const Box* p, const Box* end) {
  int16_t y1 = p->y1;
  while (++p != end && p->y1 == y1) {
  }
  return p;
}

void appendBand(Builder& out, const Box* p, const Box* end, int y1, int y2) {
  for (; p != end; ++p)
    out.add(p->x1, y1, p->x2, y2);
}

void unionBand(Builder& out, const Box* a, const Box* aEnd, const Box* b, const Box* bEnd, int y1,
               int y2) {
  int x1 = 0, x2 = 0;
  bool open = false;
  while (a != aEnd || b != bEnd) {
    const Box* next = (b == bEnd || (a != aEnd && a->x1 <= b->x1)) ? a++ : b++;
    if (!open) {
      x1 = next->x1;
      x2 = next->x2;
      open = true;
    } else if (next->x1 <= x2) {
      x2 = std::max<int>(x2, next->x2);
    } else {
      out.add(x1, y1, x2, y2);
      x1 = next->x1;
      x2 = next->x2;
    }
  }
  if (open) out.add(x1, y1, x2, y2);
}

void intersectBand(Builder& out, const Box* a, const Box* aEnd, const Box* b, const Box* bEnd,
                   int y1, int y2) {
  while (a != aEnd && b != bEnd) {
    int x1 = std::max(a->x1, b->x1);
    int x2 = std::min(a->x2, b->x2);
    if (x1 < x2) out.add(x1, y1, x2, y2);
    if (a->x2 < b->x2) {
      ++a;
    } else if (b->x2 < a->x2) {
      ++b;
    } else {
      ++a;
      ++b;
    }
  }
}

void subtractBand(Builder& out, const Box* m, const Box* mEnd, const Box* s, const Box* sEnd,
                  int y1, int y2) {
  int x1 = m->x1;  // left edge of what is left of *m
  while (m != mEnd) {
    if (s == sEnd || s->x1 >= m->x2) {
      out.add(x1, y1, m->x2, y2);
      if (++m != mEnd) x1 = m->x1;
    } else if (s->x2 <= x1) {
      ++s;
    } else {
      if (s->x1 > x1) out.add(x1, y1, s->x1, y2);
      if (s->x2 < m->x2) {
        x1 = s->x2;
        ++s;
      } else if (++m != mEnd) {
        x1 = m->x1;
      }
    }
  }
}

// The band sweep: both box lists are walked from the top; where the y ranges
// of two bands overlap, `overlap` makes the result's boxes for that range;
// parts of bands found in one operand only are kept when keepA / keepB say
// so. Each new band is merged with the one above when possible.
bool regionOp(Region* result, const Region* a, const Region* b, BandFn overlap, bool keepA,
              bool keepB, int emptyX, int emptyY) {
  const Box* r1 = rects(a);
  const Box* r1End = r1 + numRects(a);
  const Box* r2 = rects(b);
  const Box* r2End = r2 + numRects(b);
  Builder out(2 * std::max(numRects(a), numRects(b)));
  int64_t prevBand = -1;
  auto endBand = [&](int64_t start) {
    if (out.count() > start) prevBand = out.coalesce(prevBand, start);
  };

  // Everything above ybot has been dealt with.
  int ybot = (r1 != r1End && r2 != r2End) ? std::min(r1->y1, r2->y1) : 0;
  while (r1 != r1End && r2 != r2End) {
    const Box* e1 = bandEnd(r1, r1End);
    const Box* e2 = bandEnd(r2, r2End);
    int top1 = std::max<int>(r1->y1, ybot);
    int top2 = std::max<int>(r2->y1, ybot);
    int ytop = top1;
    if (top1 < top2) {
      int bot = std::min<int>(r1->y2, top2);
      if (keepA && top1 < bot) {
        int64_t start = out.count();
        appendBand(out, r1, e1, top1, bot);
        endBand(start);
      }
      ytop = top2;
    } else if (top2 < top1) {
      int bot = std::min<int>(r2->y2, top1);
      if (keepB && top2 < bot) {
        int64_t start = out.count();
        appendBand(out, r2, e2, top2, bot);
        endBand(start);
      }
    }
    ybot = std::min(r1->y2, r2->y2);
    if (ytop < ybot) {
      int64_t start = out.count();
      overlap(out, r1, e1, r2, e2, ytop, ybot);
      endBand(start);
    }
    if (r1->y2 == ybot) r1 = e1;
    if (r2->y2 == ybot) r2 = e2;
  }
  for (; keepA && r1 != r1End;) {
    const Box* e1 = bandEnd(r1, r1End);
    int64_t start = out.count();
    appendBand(out, r1, e1, std::max<int>(r1->y1, ybot), r1->y2);
    endBand(start);
    r1 = e1;
  }
  for (; keepB && r2 != r2End;) {
    const Box* e2 = bandEnd(r2, r2End);
    int64_t start = out.count();
    appendBand(out, r2, e2, std::max<int>(r2->y1, ybot), r2->y2);
    endBand(start);
    r2 = e2;
  }
  return out.install(result, emptyX, emptyY);
}

// After a box was added to the last band or as a new last band: merges the
// last band into the one above when they touch and have the same spans.
void coalesceLast(Region* r) {
  RegData* d = r->data;
  Box* boxes = d->rects();
  int64_t n = d->numRects;
  int64_t last = n - 1;
  while (last > 0 && boxes[last - 1].y1 == boxes[n - 1].y1)
    last--;
  if (last == 0) return;
  int64_t prev = last - 1;
  while (prev > 0 && boxes[prev - 1].y1 == boxes[last - 1].y1)
    prev--;
  int64_t count = n - last;
  if (last - prev != count || boxes[last - 1].y2 != boxes[last].y1 ||
      boxes[last - 1].x2 != boxes[n - 1].x2 || !sameSpans(boxes + prev, boxes + last, count)) {
    return;
  }
  for (int64_t i = prev; i < last; i++)
    boxes[i].y2 = boxes[n - 1].y2;
  d->numRects = last;
  if (last == 1) makeSingle(r, boxes[0]);
}

// Merges, in place, every band into the band above it when they touch and
// have the same spans.
void coalesceAll(RegData* d) {
  Box* boxes = d->rects();
  int64_t n = d->numRects;
  int64_t out = 0;        // boxes kept
  int64_t prevBand = -1;  // start of the last kept band
  for (int64_t i = 0; i < n;) {
    int64_t j = i + 1;
    while (j < n && boxes[j].y1 == boxes[i].y1)
      j++;
    int64_t len = j - i;
    if (prevBand >= 0 && out - prevBand == len && boxes[prevBand].y2 == boxes[i].y1 &&
        sameSpans(boxes + prevBand, boxes + i, len)) {
      for (int64_t k = prevBand; k < out; k++)
        boxes[k].y2 = boxes[i].y2;
    } else {
      std::memmove(boxes + out, boxes + i, size_t(len) * sizeof(Box));
      prevBand = out;
      out += len;
    }
    i = j;
  }
  d->numRects = out;
}

int clamp16(int64_t v) {
  return int(std::clamp<int64_t>(v, kMin16, kMax16));
}

// Nothing of a moved box would be left after clamping it to 16 bits.
bool outside16(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  return x2 <= kMin16 || y2 <= kMin16 || x1 >= kMax16 || y1 >= kMax16;
}

}  // namespace

void init(Region* r) {
  r->extents = makeBox(0, 0, 0, 0);
  r->data = &emptyData;
}

void initBox(Region* r, const Box& b) {
  if (boxEmpty(b)) {
    r->extents = makeBox(b.x1, b.y1, b.x1, b.y1);
    r->data = &emptyData;
  } else {
    r->extents = b;
    r->data = nullptr;
  }
}

void uninit(Region* r) {
  freeData(r);
  r->data = &emptyData;
}

void clear(Region* r) {
  if (owned(r->data)) {
    r->data->numRects = 0;
  } else {
    r->data = &emptyData;
  }
  r->extents.x2 = r->extents.x1;
  r->extents.y2 = r->extents.y1;
}

bool copy(Region* dst, const Region* src) {
  if (dst == src) return !isBroken(src);
  if (isBroken(src)) {
    makeBroken(dst);
    return false;
  }
  if (src->data == nullptr) {
    makeSingle(dst, src->extents);
    return true;
  }
  int64_t n = src->data->numRects;
  if (n == 0) {
    makeEmpty(dst, src->extents.x1, src->extents.y1);
    dst->extents = src->extents;
    return true;
  }
  if (!owned(dst->data) || dst->data->size < n) {
    freeData(dst);
    dst->data = newBlock(n);
  }
  std::memcpy(dst->data->rects(), src->data->rects(), size_t(n) * sizeof(Box));
  dst->data->numRects = n;
  dst->extents = src->extents;
  return true;
}

bool intersect(Region* result, const Region* a, const Region* b) {
  if (isBroken(a) || isBroken(b)) {
    makeBroken(result);
    return false;
  }
  int ex = a->extents.x1, ey = a->extents.y1;
  if (isEmpty(a) || isEmpty(b) || !boxesOverlap(a->extents, b->extents)) {
    makeEmpty(result, ex, ey);
    return true;
  }
  if (a->data == nullptr && b->data == nullptr) {
    makeSingle(
        result,
        makeBox(std::max(a->extents.x1, b->extents.x1), std::max(a->extents.y1, b->extents.y1),
                std::min(a->extents.x2, b->extents.x2), std::min(a->extents.y2, b->extents.y2)));
    return true;
  }
  if (a->data == nullptr && boxContains(a->extents, b->extents)) return copy(result, b);
  if (b->data == nullptr && boxContains(b->extents, a->extents)) return copy(result, a);
  if (a == b) return copy(result, a);
  return regionOp(result, a, b, intersectBand, false, false, ex, ey);
}

bool unite(Region* result, const Region* a, const Region* b) {
  if (isBroken(a) || isBroken(b)) {
    makeBroken(result);
    return false;
  }
  if (a == b || isEmpty(b)) return copy(result, a);
  if (isEmpty(a)) return copy(result, b);
  if (a->data == nullptr && boxContains(a->extents, b->extents)) return copy(result, a);
  if (b->data == nullptr && boxContains(b->extents, a->extents)) return copy(result, b);
  return regionOp(result, a, b, unionBand, true, true, a->extents.x1, a->extents.y1);
}

bool subtract(Region* result, const Region* minuend, const Region* subtrahend) {
  if (isBroken(minuend) || isBroken(subtrahend)) {
    makeBroken(result);
    return false;
  }
  int ex = minuend->extents.x1, ey = minuend->extents.y1;
  if (isEmpty(minuend) || minuend == subtrahend) {
    makeEmpty(result, ex, ey);
    return true;
  }
  if (isEmpty(subtrahend) || !boxesOverlap(minuend->extents, subtrahend->extents)) {
    return copy(result, minuend);
  }
  return regionOp(result, minuend, subtrahend, subtractBand, true, false, ex, ey);
}

bool uniteBox(Region* r, Box b) {
  if (isBroken(r)) return false;
  if (boxEmpty(b)) return true;
  if (isEmpty(r)) {
    makeSingle(r, b);
    return true;
  }
  Region single = {b, nullptr};
  Box& e = r->extents;
  if (r->data == nullptr) {
    if (e.y1 == b.y1 && e.y2 == b.y2 && b.x1 <= e.x2 && e.x1 <= b.x2) {
      e.x1 = std::min(e.x1, b.x1);
      e.x2 = std::max(e.x2, b.x2);
      return true;
    }
    if (e.x1 == b.x1 && e.x2 == b.x2 && b.y1 <= e.y2 && e.y1 <= b.y2) {
      e.y1 = std::min(e.y1, b.y1);
      e.y2 = std::max(e.y2, b.y2);
      return true;
    }
    return unite(r, r, &single);
  }

  RegData* d = r->data;
  Box* boxes = d->rects();
  int64_t n = d->numRects;
  Box& last = boxes[n - 1];
  if (b.y1 == last.y1 && b.y2 == last.y2) {
    for (int64_t i = n - 1; i >= 0 && boxes[i].y1 == b.y1; i--) {
      if (boxes[i].x1 <= b.x1 && b.x2 <= boxes[i].x2) return true;
    }
    if (b.x1 < last.x1) return unite(r, r, &single);
    if (b.x1 <= last.x2) {
      last.x2 = std::max(last.x2, b.x2);
    } else {
      if (n == d->size) return unite(r, r, &single);
      boxes[d->numRects++] = b;
    }
  } else if (b.y1 >= last.y2) {
    if (n == d->size) return unite(r, r, &single);
    boxes[d->numRects++] = b;
  } else {
    return unite(r, r, &single);
  }
  e.x1 = std::min(e.x1, b.x1);
  e.x2 = std::max(e.x2, b.x2);
  e.y2 = b.y2;
  coalesceLast(r);
  return true;
}

void translate(Region* r, int dx, int dy) {
  if (isBroken(r)) return;
  Box& e = r->extents;
  int64_t x1 = int64_t(e.x1) + dx, y1 = int64_t(e.y1) + dy;
  int64_t x2 = int64_t(e.x2) + dx, y2 = int64_t(e.y2) + dy;
  RegData* d = owned(r->data) ? r->data : nullptr;
  int64_t n = d ? d->numRects : 0;
  if (x1 >= kMin16 && y1 >= kMin16 && x2 <= kMax16 && y2 <= kMax16) {
    e = makeBox(int(x1), int(y1), int(x2), int(y2));
    for (int64_t i = 0; i < n; i++) {
      Box& b = d->rects()[i];
      b = makeBox(b.x1 + dx, b.y1 + dy, b.x2 + dx, b.y2 + dy);
    }
    return;
  }
  if (isEmpty(r) || outside16(x1, y1, x2, y2)) {
    makeEmpty(r, clamp16(x1), clamp16(y1));
    return;
  }
  e = makeBox(clamp16(x1), clamp16(y1), clamp16(x2), clamp16(y2));
  if (d == nullptr) return;

  Box* boxes = d->rects();
  int64_t kept = 0;
  for (int64_t i = 0; i < n; i++) {
    const Box& b = boxes[i];
    int64_t bx1 = int64_t(b.x1) + dx, by1 = int64_t(b.y1) + dy;
    int64_t bx2 = int64_t(b.x2) + dx, by2 = int64_t(b.y2) + dy;
    if (outside16(bx1, by1, bx2, by2)) continue;
    boxes[kept++] = makeBox(clamp16(bx1), clamp16(by1), clamp16(bx2), clamp16(by2));
  }
  d->numRects = kept;
  // Cutting boxes at the edge can leave touching bands with the same spans.
  coalesceAll(d);
  if (d->numRects == 0) {
    makeEmpty(r, e.x1, e.y1);
  } else if (d->numRects == 1) {
    makeSingle(r, boxes[0]);
  } else {
    e = boundsOf(boxes, d->numRects);
  }
}

int rectIn(const Region* r, const Box& b) {
  if (isEmpty(r) || isBroken(r) || !boxesOverlap(r->extents, b)) return kRectOut;
  if (r->data == nullptr) return boxContains(r->extents, b) ? kRectIn : kRectPart;

  bool partIn = false, partOut = false;
  int y = b.y1;  // rows of b above y have been looked at
  const Box* p = rects(r);
  const Box* end = p + numRects(r);
  while (p != end && y < b.y2) {
    const Box* e = bandEnd(p, end);
    if (p->y2 <= y) {
      p = e;
      continue;
    }
    if (p->y1 >= b.y2) break;
    if (p->y1 > y) {
      partOut = true;  // rows between bands
      y = p->y1;
    }
    int x = b.x1;  // columns of b left of x are covered in this band
    for (const Box* s = p; s != e && x < b.x2; ++s) {
      if (s->x2 <= x) continue;
      if (s->x1 >= b.x2) break;
      if (s->x1 > x) partOut = true;
      partIn = true;
      x = s->x2;
    }
    if (x < b.x2) partOut = true;
    if (partIn && partOut) return kRectPart;
    y = p->y2;
    p = e;
  }
  if (y < b.y2) partOut = true;
  if (!partIn) return kRectOut;
  return partOut ? kRectPart : kRectIn;
}

bool equal(const Region* a, const Region* b) {
  const Box& ea = a->extents;
  const Box& eb = b->extents;
  if (ea.x1 != eb.x1 || ea.y1 != eb.y1 || ea.x2 != eb.x2 || ea.y2 != eb.y2) return false;
  int64_t n = numRects(a);
  if (n != numRects(b)) return false;
  return n == 0 || std::memcmp(rects(a), rects(b), size_t(n) * sizeof(Box)) == 0;
}

bool containsPoint(const Region* r, int x, int y, Box* box) {
  if (isEmpty(r) || isBroken(r)) return false;
  const Box& e = r->extents;
  if (x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return false;
  const Box* p = rects(r);
  const Box* end = p + numRects(r);
  for (; p != end && p->y1 <= y; ++p) {
    if (y < p->y2 && x >= p->x1 && x < p->x2) {
      if (box) *box = *p;
      return true;
    }
  }
  return false;
}

Box* resetBoxes(Region* r, int64_t n) {
  if (!owned(r->data) || r->data->size < n) {
    freeData(r);
    r->data = newBlock(n);
  }
  r->data->numRects = n;
  return r->data->rects();
}

const char* checkBands(const Box& extents, int64_t count, const Box* boxes) {
  if (count < 0) return "negative box count";
  if (count == 0) return nullptr;
  int64_t prevStart = -1, prevEnd = -1;
  for (int64_t i = 0; i < count;) {
    const Box& first = boxes[i];
    if (boxEmpty(first)) return "empty box";
    if (prevStart >= 0) {
      const Box& above = boxes[prevStart];
      if (first.y1 < above.y2) return "bands out of order or overlapping";
    }
    int64_t j = i + 1;
    for (; j < count && boxes[j].y1 == first.y1; j++) {
      const Box& b = boxes[j];
      if (b.y2 != first.y2) return "boxes of a band differ in height";
      if (b.x1 >= b.x2) return "empty box";
      if (b.x1 <= boxes[j - 1].x2) return "boxes of a band out of order, overlapping or touching";
    }
    if (prevStart >= 0 && boxes[prevStart].y2 == first.y1 && prevEnd - prevStart == j - i &&
        sameSpans(boxes + prevStart, boxes + i, j - i)) {
      return "touching bands with the same spans";
    }
    prevStart = i;
    prevEnd = j;
    i = j;
  }
  Box b = boundsOf(boxes, count);
  if (b.x1 != extents.x1 || b.y1 != extents.y1 || b.x2 != extents.x2 || b.y2 != extents.y2) {
    return "extents differ from the boxes";
  }
  return nullptr;
}

}  // namespace Xregion
