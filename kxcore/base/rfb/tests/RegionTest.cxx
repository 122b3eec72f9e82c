#include "rfb/Region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/RegionTileIterator.h"

namespace {

using rfb::Rect;
using rfb::Region;
using rfb::RgnRect;

// The model's window: small enough to check every pixel quickly, large
// enough for regions of many bands.
constexpr int kGrid = 32;

// Pixels of a window [ox, ox + w) x [oy, oy + h): the model the region code
// is checked against.
struct Bitmap {
  int ox, oy, w, h;
  std::vector<uint8_t> px;
  Bitmap(int ox_, int oy_, int w_, int h_) : ox(ox_), oy(oy_), w(w_), h(h_), px(size_t(w * h)) {}
  bool inside(int x, int y) const { return x >= ox && x < ox + w && y >= oy && y < oy + h; }
  uint8_t& at(int x, int y) { return px[size_t((y - oy) * w + (x - ox))]; }
  uint8_t get(int x, int y) const { return inside(x, y) ? px[size_t((y - oy) * w + (x - ox))] : 0; }
  void fill(const Rect& r, uint8_t v = 1) {
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++)
        if (inside(x, y)) at(x, y) = v;
  }
  int count() const {
    int n = 0;
    for (uint8_t v : px)
      n += v;
    return n;
  }
  bool operator==(const Bitmap& o) const { return px == o.px; }
};

// The region's pixels; every box must lie inside the window.
Bitmap paint(const Region& r, int ox = 0, int oy = 0, int w = kGrid, int h = kGrid) {
  Bitmap b(ox, oy, w, h);
  for (const RgnRect& box : r) {
    if (!b.inside(box.x1, box.y1) || !b.inside(box.x2 - 1, box.y2 - 1)) {
      ADD_FAILURE() << "box outside the model: " << r.print();
    }
    b.fill(Rect(box));
  }
  return b;
}

// The band rules and the exact extents.
void expectValid(const Region& r) {
  ASSERT_FALSE(r.isBroken());
  if (r.isEmpty()) {
    EXPECT_EQ(r.begin(), r.end());
    return;
  }
  RgnRect e = RgnRect(r.extents());
  const char* reason = Xregion::checkBands(e, r.numRects(), r.begin());
  if (r.numRects() == 1) {
    const RgnRect& b = *r.begin();
    EXPECT_TRUE(b.x1 < b.x2 && b.y1 < b.y2);
    EXPECT_EQ(Rect(b), r.extents());
  } else {
    EXPECT_EQ(reason, nullptr) << reason << "\n" << r.print();
  }
}

std::vector<Rect> boxesOf(const Region& r) {
  std::vector<Rect> v;
  for (const RgnRect& b : r)
    v.emplace_back(b);
  return v;
}

Rect randomRect(std::mt19937& rng, int size) {
  std::uniform_int_distribution<int> c(0, size);
  int x1 = c(rng), x2 = c(rng), y1 = c(rng), y2 = c(rng);
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  return Rect(x1, y1, x2, y2);
}

// A random region and its model, built in one of three ways so that the
// single-box fast path, addRects and the band sweep all take part.
Region randomRegion(std::mt19937& rng, Bitmap& model) {
  Region r;
  int n = std::uniform_int_distribution<int>(0, 9)(rng);
  int how = std::uniform_int_distribution<int>(0, 2)(rng);
  std::vector<Rect> rects;
  for (int i = 0; i < n; i++) {
    Rect box = randomRect(rng, kGrid);
    // Scan-ordered thin rows, the damage pattern the fast path serves.
    if (how == 0 && i > 0 && rng() % 2) box = Rect(box.tl.x, i * 3, box.br.x, i * 3 + 2);
    rects.push_back(box);
  }
  if (how == 1) {
    r.addRects(int(rects.size()), rects.data());
    for (const Rect& box : rects)
      model.fill(box);
  } else {
    for (const Rect& box : rects) {
      r.assignUnion(Region(box));
      model.fill(box);
    }
  }
  if (how == 2 && n > 0) {  // punch a hole
    Rect hole = randomRect(rng, kGrid);
    r.assignSubtract(Region(hole));
    model.fill(hole, 0);
  }
  return r;
}

TEST(RegionProperty, MatchesBitmapModel) {
  std::mt19937 rng(20240613);
  for (int iter = 0; iter < 3000; iter++) {
    SCOPED_TRACE(iter);
    Bitmap ma(0, 0, kGrid, kGrid), mb(0, 0, kGrid, kGrid);
    Region a = randomRegion(rng, ma);
    Region b = randomRegion(rng, mb);
    expectValid(a);
    expectValid(b);
    ASSERT_TRUE(paint(a) == ma);
    ASSERT_TRUE(paint(b) == mb);

    Bitmap mu(0, 0, kGrid, kGrid), mi(0, 0, kGrid, kGrid), ms(0, 0, kGrid, kGrid);
    for (size_t k = 0; k < ma.px.size(); k++) {
      mu.px[k] = ma.px[k] | mb.px[k];
      mi.px[k] = ma.px[k] & mb.px[k];
      ms.px[k] = ma.px[k] & !mb.px[k];
    }
    Region u = a.unite(b), i = a.intersect(b), s = a.subtract(b);
    for (const Region* r : {&u, &i, &s})
      expectValid(*r);
    EXPECT_TRUE(paint(u) == mu);
    EXPECT_TRUE(paint(i) == mi);
    EXPECT_TRUE(paint(s) == ms);

    Region ip = a;
    ASSERT_TRUE(ip.assignUnion(b));
    EXPECT_TRUE(ip.equals(u));
    ip = a;
    ASSERT_TRUE(ip.assignIntersect(b));
    EXPECT_TRUE(paint(ip) == mi);
    ip = a;
    ASSERT_TRUE(ip.assignSubtract(b));
    EXPECT_TRUE(paint(ip) == ms);

    // The banded form is canonical: equal pixel sets have equal boxes.
    if (!u.isEmpty()) {
      EXPECT_TRUE(b.unite(a).equals(u)) << u.print() << b.unite(a).print();
    }

    Rect probe = randomRect(rng, kGrid);
    int inside = 0, area = int(probe.area());
    for (int y = probe.tl.y; y < probe.br.y; y++)
      for (int x = probe.tl.x; x < probe.br.x; x++)
        inside += ma.get(x, y);
    int want = inside == 0 ? 0 : inside == area ? 1 : 2;
    if (area > 0) {
      EXPECT_EQ(a.rectIn(RgnRect(probe)), want);
    }

    for (int k = 0; k < kGrid; k++) {
      int x = int(rng() % (kGrid + 2)) - 1, y = int(rng() % (kGrid + 2)) - 1;
      RgnRect box;
      bool in = a.containsPoint(x, y, &box);
      EXPECT_EQ(in, ma.get(x, y) != 0) << x << "," << y;
      if (in) {
        EXPECT_TRUE(box.x1 <= x && x < box.x2 && box.y1 <= y && y < box.y2);
      }
    }
  }
}

TEST(RegionProperty, TranslateCutsAtThe16BitEdges) {
  std::mt19937 rng(7);
  const int edges[] = {0, -32768 - 40, -32768 - 16, 32767 - 40, 32767 - 10, 32767 + 10};
  for (int iter = 0; iter < 1500; iter++) {
    SCOPED_TRACE(iter);
    Bitmap ma(0, 0, kGrid, kGrid);
    Region a = randomRegion(rng, ma);
    int dx = edges[rng() % 6] + int(rng() % 41) - 20;
    int dy = edges[rng() % 6] + int(rng() % 41) - 20;
    Region t = a;
    t.translate(dx, dy);
    expectValid(t);
    // Pixels survive when they stay inside -32768..32766.
    Bitmap want(dx, dy, kGrid, kGrid), got(dx, dy, kGrid, kGrid);
    for (int y = 0; y < kGrid; y++)
      for (int x = 0; x < kGrid; x++) {
        int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
        if (ma.get(x, y) && nx >= -32768 && nx <= 32766 && ny >= -32768 && ny <= 32766)
          want.at(int(nx), int(ny)) = 1;
      }
    for (const RgnRect& b : t)
      got.fill(Rect(b));
    EXPECT_TRUE(got == want);
    EXPECT_EQ(got.count(), want.count());
  }
}

TEST(RegionProperty, AlignedToCoversEveryTouchedGridCell) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 1000; iter++) {
    SCOPED_TRACE(iter);
    Bitmap ma(0, 0, kGrid, kGrid);
    Region a = randomRegion(rng, ma);
    plat::Point step(1 + int(rng() % 12), 1 + int(rng() % 12));
    plat::Point offset(int(rng() % 25) - 12, int(rng() % 25) - 12);
    Region al = a.alignedTo(step, offset);
    expectValid(al);
    // Every grid cell holding a pixel of the region, filled once.
    std::set<std::pair<int, int>> cells;
    for (int y = 0; y < kGrid; y++)
      for (int x = 0; x < kGrid; x++) {
        if (!ma.get(x, y)) continue;
        cells.emplace(x - (((x - offset.x) % step.x) + step.x) % step.x,
                      y - (((y - offset.y) % step.y) + step.y) % step.y);
      }
    Bitmap want(-kGrid, -kGrid, 3 * kGrid, 3 * kGrid);
    for (auto [cx, cy] : cells)
      want.fill(Rect(cx, cy, cx + step.x, cy + step.y));
    EXPECT_TRUE(paint(al, -kGrid, -kGrid, 3 * kGrid, 3 * kGrid) == want);
  }
}

TEST(RegionProperty, TilesCoverEachBoxOnceWithinMaxArea) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 1500; iter++) {
    SCOPED_TRACE(iter);
    Bitmap ma(0, 0, kGrid, kGrid);
    Region a = randomRegion(rng, ma);
    int m = 1 + int(rng() % 8);
    int maxArea = m * m + int(rng() % 600);
    Bitmap got(0, 0, kGrid, kGrid);
    int64_t total = 0;
    for (rfb::RegionTileIterator it(a, maxArea, m); !it.done(); it.next()) {
      Rect t = it.tile();
      ASSERT_FALSE(t.isEmpty());
      EXPECT_LE(t.area(), maxArea);
      EXPECT_EQ(a.rectIn(RgnRect(t)), 1);
      got.fill(t);
      total += t.area();
    }
    EXPECT_TRUE(got == ma);
    EXPECT_EQ(total, ma.count());  // no pixel twice
  }
}

TEST(RegionProperty, WireFormRoundTrips) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 1000; iter++) {
    SCOPED_TRACE(iter);
    Bitmap ma(0, 0, kGrid, kGrid);
    Region a = randomRegion(rng, ma);
    rdr::MemOutStream os;
    a.write(os);
    EXPECT_EQ(os.length(), 2 + 8 + (a.numRects() >= 2 ? 8 * a.numRects() : 0));
    rdr::MemInStream is(os.data(), os.length());
    Region b(Rect(1, 2, 3, 4));
    int state = -1;
    b.read(is, state);
    EXPECT_EQ(state, -1);
    EXPECT_TRUE(is.atEnd());
    if (a.isEmpty()) {
      EXPECT_TRUE(b.isEmpty());
    } else {
      EXPECT_TRUE(b.equals(a));
    }
  }
}

// Gives out its bytes only as far as allowed: reads past that would block.
class TrickleInStream : public rdr::InStream {
 public:
  explicit TrickleInStream(const std::vector<char>& data) : data_(data) {
    ptr = end = checkpointPtr = data_.data();
  }
  void allow(size_t n) { end = data_.data() + n; }
  uint64_t pos() override { return int(ptr - data_.data()); }
  bool overrun(int) override { return false; }

 private:
  std::vector<char> data_;
};

std::vector<char> wireOf(const Region& r) {
  rdr::MemOutStream os;
  r.write(os);
  return std::vector<char>(os.data(), os.data() + os.length());
}

TEST(RegionWire, ReadResumesAtEverySplitPoint) {
  Region r(Rect(0, 0, 20, 20));
  r.assignSubtract(Region(Rect(5, 5, 10, 10)));
  ASSERT_EQ(r.numRects(), 4);
  std::vector<char> wire = wireOf(r);
  ASSERT_EQ(wire.size(), 10u + 32u);
  for (size_t split = 0; split <= wire.size(); split++) {
    SCOPED_TRACE(split);
    TrickleInStream is(wire);
    is.allow(split);
    Region got;
    int state = -1;
    bool blocked = false;
    try {
      got.read(is, state);
    } catch (rdr::BlockException&) {
      blocked = true;
      // Boxes read so far are kept; the stream is back after the last one.
      int boxesRead = split < 10 ? -1 : int(split - 10) / 8;
      EXPECT_EQ(state, boxesRead);
      EXPECT_EQ(is.pos(), boxesRead < 0 ? 0 : 10 + 8 * boxesRead);
    }
    EXPECT_EQ(blocked, split < wire.size());
    is.allow(wire.size());
    if (blocked) got.read(is, state);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(is.pos(), int(wire.size()));
    EXPECT_TRUE(got.equals(r));
  }
}

TEST(RegionWire, TwoBoxReadCutAfterTheFirstBoxResumesWithTheSecond) {
  Region r(Rect(0, 0, 10, 10));
  r.assignUnion(Region(Rect(30, 0, 40, 10)));
  std::vector<char> wire = wireOf(r);
  ASSERT_EQ(wire.size(), 26u);
  TrickleInStream is(wire);
  is.allow(18);
  Region got;
  int state = -1;
  EXPECT_THROW(got.read(is, state), rdr::BlockException);
  EXPECT_EQ(state, 1);
  is.allow(26);
  got.read(is, state);
  EXPECT_EQ(is.pos(), 26);
  EXPECT_TRUE(got.equals(r));
}

struct WireBytesCase {
  const char* name;
  Region region;
  std::vector<uint8_t> bytes;
};

TEST(RegionWire, WritesCountExtentsAndBoxes) {
  Region twoBoxes(Rect(0, 0, 10, 10));
  twoBoxes.assignUnion(Region(Rect(-2, 20, 1, 21)));
  const WireBytesCase cases[] = {
      {"single box", Region(Rect(2, 3, 4, 5)), {0, 1, 0, 2, 0, 3, 0, 4, 0, 5}},
      {"empty", Region(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"two bands", twoBoxes, {0,    2,    0xff, 0xfe, 0, 0,  0, 10,
                               0,    21,                              // extents -2,0 to 10,21
                               0,    0,    0,    0,    0, 10, 0, 10,  //
                               0xff, 0xfe, 0,    20,   0, 1,  0, 21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> wire = wireOf(c.region);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.end()), c.bytes);
  }
}

TEST(RegionWire, CountZeroOrOneReadsTheExtentsBox) {
  const struct {
    uint8_t count;
    uint8_t x2;
    bool empty;
  } cases[] = {{0, 4, false}, {1, 4, false}, {1, 2, true}, {0, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.count) * 100 + c.x2);
    const uint8_t bytes[] = {0, c.count, 0, 2, 0, 3, 0, c.x2, 0, 5};
    rdr::MemInStream is(bytes, sizeof(bytes));
    Region r(Rect(0, 0, 100, 100));
    int state = -1;
    r.read(is, state);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(r.isEmpty(), c.empty);
    if (!c.empty) {
      EXPECT_EQ(r.numRects(), 1);
      EXPECT_EQ(r.extents(), Rect(2, 3, 4, 5));
    }
  }
}

struct MalformedCase {
  const char* name;
  RgnRect extents;
  std::vector<RgnRect> boxes;
};

const MalformedCase kMalformed[] = {
    {"overlapping boxes in a band", {0, 0, 10, 10}, {{0, 0, 6, 10}, {4, 0, 10, 10}}},
    {"bands out of order", {0, 0, 10, 20}, {{0, 10, 10, 20}, {0, 0, 5, 10}}},
    {"empty box", {0, 0, 10, 10}, {{0, 0, 0, 0}, {1, 0, 10, 10}}},
    {"mixed heights", {0, 0, 10, 10}, {{0, 0, 4, 10}, {6, 0, 10, 8}}},
    {"uncoalesced", {0, 0, 10, 20}, {{0, 0, 10, 10}, {0, 10, 10, 20}}},
    {"wrong extents", {0, 0, 100, 100}, {{0, 0, 4, 10}, {6, 0, 10, 10}}},
};

TEST(RegionWire, MalformedBoxListIsRefused) {
  for (const auto& c : kMalformed) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream os;
    os.writeU16(uint16_t(c.boxes.size()));
    for (const RgnRect& b : std::vector<RgnRect>{c.extents}) {
      for (int16_t v : {b.x1, b.y1, b.x2, b.y2})
        os.writeU16(uint16_t(v));
    }
    for (const RgnRect& b : c.boxes) {
      for (int16_t v : {b.x1, b.y1, b.x2, b.y2})
        os.writeU16(uint16_t(v));
    }
    rdr::MemInStream is(os.data(), os.length());
    Region r(Rect(0, 0, 3, 3));
    int state = -1;
    EXPECT_THROW(r.read(is, state), plat::ProtocolError);
    EXPECT_EQ(state, -1);
    EXPECT_TRUE(r.isEmpty());
    expectValid(r);
  }
}

TEST(RegionSetRects, MalformedBoxListIsRefusedAndRegionKept) {
  for (const auto& c : kMalformed) {
    SCOPED_TRACE(c.name);
    Region r(Rect(0, 0, 3, 3));
    try {
      r.setRects(c.extents, int(c.boxes.size()), c.boxes.data());
      ADD_FAILURE() << "accepted";
    } catch (plat::ProtocolError& e) {
      EXPECT_STREQ(e.type(), "ProtocolError");
      EXPECT_EQ(std::strncmp(e.message(), "Protocol error: invalid region (", 32), 0)
          << e.message();
    }
    EXPECT_EQ(boxesOf(r), std::vector<Rect>{Rect(0, 0, 3, 3)});
  }
  Region r;
  EXPECT_THROW(r.setRects(RgnRect{0, 0, 1, 1}, -1, nullptr), plat::ProtocolError);
}

TEST(RegionSetRects, TakesValidListsAsGiven) {
  const RgnRect boxes[] = {{0, 0, 4, 10}, {6, 0, 10, 10}, {2, 10, 3, 12}};
  Region r;
  r.setRects(RgnRect{0, 0, 10, 12}, 3, boxes);
  expectValid(r);
  EXPECT_EQ(boxesOf(r),
            (std::vector<Rect>{Rect(0, 0, 4, 10), Rect(6, 0, 10, 10), Rect(2, 10, 3, 12)}));
  r.setRects(RgnRect{1, 1, 5, 5}, 1, nullptr);  // the box list is not read
  EXPECT_EQ(boxesOf(r), std::vector<Rect>{Rect(1, 1, 5, 5)});
  r.setRects(RgnRect{7, 8, 9, 9}, 0, nullptr);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_EQ(r.extents(), Rect(7, 8, 7, 8));
}

TEST(RegionWire, TooManyBoxesForTheCountIsRefused) {
  // Three bands, one row apart, of 32767 separate one-pixel boxes each.
  std::vector<RgnRect> boxes;
  for (int band = 0; band < 3; band++) {
    for (int i = 0; i < 32767; i++) {
      int x = -32768 + 2 * i;
      boxes.push_back(
          RgnRect{int16_t(x), int16_t(2 * band), int16_t(x + 1), int16_t(2 * band + 1)});
    }
  }
  Region r;
  r.setRects(RgnRect{-32768, 0, 32765, 5}, int(boxes.size()), boxes.data());
  ASSERT_EQ(r.numRects(), 3 * 32767);
  rdr::MemOutStream os;
  EXPECT_THROW(r.write(os), plat::Exception);
  EXPECT_EQ(os.length(), 0);
}

TEST(Region, RectangleIsClampedTo16Bits) {
  EXPECT_EQ(boxesOf(Region(Rect(0, 0, 40000, 10))), std::vector<Rect>{Rect(0, 0, 32767, 10)});
  EXPECT_EQ(boxesOf(Region(Rect(-40000, -5, -33000, 10))), std::vector<Rect>{});
  EXPECT_TRUE(Region(Rect(5, 5, 5, 9)).isEmpty());
}

struct UnionCase {
  const char* name;
  Rect added;
  std::vector<Rect> boxes;
};

TEST(Region, UnionWithOneBoxInPlace) {
  const UnionCase cases[] = {
      {"beside", Rect(10, 0, 20, 10), {Rect(0, 0, 20, 10)}},
      {"below", Rect(0, 10, 10, 20), {Rect(0, 0, 10, 20)}},
      {"apart in the band", Rect(30, 0, 40, 10), {Rect(0, 0, 10, 10), Rect(30, 0, 40, 10)}},
      {"inside", Rect(2, 2, 5, 5), {Rect(0, 0, 10, 10)}},
      {"overlapping",
       Rect(5, 5, 15, 15),
       {Rect(0, 0, 10, 5), Rect(0, 5, 15, 10), Rect(5, 10, 15, 15)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(Rect(0, 0, 10, 10));
    ASSERT_TRUE(r.assignUnion(Region(c.added)));
    EXPECT_EQ(boxesOf(r), c.boxes);
    expectValid(r);
  }
}

TEST(Region, StackedBoxesStayOneBoxWithoutBlock) {
  Region r(Rect(0, 0, 10, 10));
  r.assignUnion(Region(Rect(0, 10, 10, 20)));
  r.assignUnion(Region(Rect(0, 20, 10, 30)));
  EXPECT_EQ(boxesOf(r), std::vector<Rect>{Rect(0, 0, 10, 30)});
  EXPECT_EQ(r.numRects(), 1);
  // A new band matching the one above merges into it, and the block goes.
  Region s(Rect(0, 0, 10, 10));
  s.assignUnion(Region(Rect(20, 0, 30, 10)));
  s.assignUnion(Region(Rect(0, 10, 10, 20)));
  s.assignUnion(Region(Rect(20, 10, 30, 20)));
  EXPECT_EQ(boxesOf(s), (std::vector<Rect>{Rect(0, 0, 10, 20), Rect(20, 0, 30, 20)}));
  expectValid(s);
}

TEST(Region, SubtractingAHoleGivesFourBoxesInThreeBands) {
  Region r(Rect(0, 0, 20, 20));
  r.assignSubtract(Region(Rect(5, 5, 10, 10)));
  EXPECT_EQ(boxesOf(r), (std::vector<Rect>{Rect(0, 0, 20, 5), Rect(0, 5, 5, 10),
                                           Rect(10, 5, 20, 10), Rect(0, 10, 20, 20)}));
}

TEST(Region, RectInAnswersOutsideInsideOrPartly) {
  Region r(Rect(0, 0, 20, 20));
  r.assignSubtract(Region(Rect(5, 5, 10, 10)));
  const struct {
    Rect box;
    int want;
  } cases[] = {
      {Rect(0, 0, 5, 5), 1},   {Rect(3, 3, 7, 7), 2},   {Rect(6, 6, 9, 9), 0},
      {Rect(30, 0, 40, 5), 0}, {Rect(0, 0, 20, 20), 2}, {Rect(12, 0, 20, 20), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.tl.x * 1000 + c.box.tl.y);
    EXPECT_EQ(r.rectIn(RgnRect(c.box)), c.want);
  }
  EXPECT_EQ(Region(Rect(0, 0, 10, 10)).rectIn(RgnRect{2, 2, 4, 4}), 1);
  EXPECT_EQ(Region(Rect(0, 0, 10, 10)).rectIn(RgnRect{8, 8, 14, 14}), 2);
  EXPECT_EQ(Region().rectIn(RgnRect{0, 0, 1, 1}), 0);
}

TEST(Region, TranslateCutsOrEmptiesAtTheEdge) {
  const struct {
    int dx;
    std::vector<Rect> boxes;
  } cases[] = {
      {-1000, {Rect(-32768, 0, -32000, 10)}},
      {-2000, {}},
      {1000, {Rect(-31000, 0, -30000, 10)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dx);
    Region r(Rect(-32000, 0, -31000, 10));
    r.translate(c.dx, 0);
    EXPECT_EQ(boxesOf(r), c.boxes);
    EXPECT_EQ(r.isEmpty(), c.boxes.empty());
  }
}

TEST(Region, TranslateMergesBandsThatTheCutMadeEqual) {
  Region r(Rect(-32000, 0, -31500, 10));
  r.assignUnion(Region(Rect(0, 0, 10, 20)));
  ASSERT_EQ(r.numRects(), 3);
  r.translate(-2000, 0);
  expectValid(r);
  EXPECT_EQ(boxesOf(r), std::vector<Rect>{Rect(-2000, 0, -1990, 20)});
}

TEST(Region, AlignedToWidensToTheGrid) {
  const struct {
    plat::Point offset;
    Rect want;
  } cases[] = {{{0, 0}, Rect(0, 0, 32, 16)}, {{8, 8}, Rect(-8, -8, 24, 24)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset.x);
    Region al = Region(Rect(3, 5, 20, 9)).alignedTo({16, 16}, c.offset);
    EXPECT_EQ(boxesOf(al), std::vector<Rect>{c.want});
  }
  EXPECT_TRUE(Region().alignedTo({16, 16}, {0, 0}).isEmpty());
}

TEST(Region, TileWalkUsesBoundedTiles) {
  const struct {
    Rect box;
    int maxArea;
    std::vector<Rect> tiles;
  } cases[] = {
      {Rect(0, 0, 1000, 20),
       4096,
       {Rect(0, 0, 256, 16), Rect(256, 0, 512, 16), Rect(512, 0, 768, 16), Rect(768, 0, 1000, 16),
        Rect(0, 16, 256, 20), Rect(256, 16, 512, 20), Rect(512, 16, 768, 20),
        Rect(768, 16, 1000, 20)}},
      {Rect(0, 0, 100, 100),
       4096,
       {Rect(0, 0, 100, 32), Rect(0, 32, 100, 64), Rect(0, 64, 100, 96), Rect(0, 96, 100, 100)}},
      {Rect(0, 0, 100, 100), 20000, {Rect(0, 0, 100, 100)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxArea + c.box.br.x);
    Region r(c.box);
    std::vector<Rect> tiles;
    for (rfb::RegionTileIterator it(r, c.maxArea, 16); !it.done(); it.next()) {
      tiles.push_back(it.tile());
    }
    EXPECT_EQ(tiles, c.tiles);
  }
  Region empty;
  EXPECT_TRUE(rfb::RegionTileIterator(empty, 100, 16).done());
}

TEST(RegionDeathTest, TileWalkNeedsPositiveMultiple) {
  Region r(Rect(0, 0, 100, 100));
  EXPECT_DEATH(rfb::RegionTileIterator(r, 100, 0), "multipleOf > 0");
}

TEST(Region, EmptyRegionsEqualOnlyWithTheSameExtents) {
  Region a(Rect(5, 5, 10, 10));
  a.assignSubtract(a);
  EXPECT_TRUE(a.isEmpty());
  EXPECT_FALSE(a.equals(Region()));
  EXPECT_TRUE(Region().equals(Region()));
}

TEST(Region, ClearKeepsTheBlockAndAcceptsNewBoxes) {
  Region r(Rect(0, 0, 10, 10));
  r.assignUnion(Region(Rect(20, 0, 30, 10)));
  r.clear();
  EXPECT_TRUE(r.isEmpty());
  EXPECT_EQ(r.begin(), r.end());
  r.assignUnion(Region(Rect(1, 1, 2, 2)));
  EXPECT_EQ(boxesOf(r), std::vector<Rect>{Rect(1, 1, 2, 2)});
}

TEST(Region, AddRectsUnitesTheArray) {
  const Rect rects[] = {Rect(0, 0, 10, 10), Rect(), Rect(10, 0, 20, 10), Rect(0, 10, 20, 20),
                        Rect(50, 50, 60, 60)};
  Region r;
  r.addRects(5, rects);
  EXPECT_EQ(boxesOf(r), (std::vector<Rect>{Rect(0, 0, 20, 20), Rect(50, 50, 60, 60)}));
  r.addRects(1, rects);  // already there
  EXPECT_EQ(r.numRects(), 2);
}

TEST(Region, TakeAndSwapMoveContents) {
  Region a(Rect(0, 0, 10, 10)), b(Rect(20, 20, 30, 30));
  a.assignUnion(Region(Rect(40, 0, 50, 10)));
  b.take(a);
  EXPECT_EQ(b.numRects(), 2);
  EXPECT_TRUE(a.isEmpty());
  a.swap(b);
  EXPECT_EQ(a.numRects(), 2);
  EXPECT_TRUE(b.isEmpty());
}

TEST(Region, PrintListsTheBoxes) {
  Region r(Rect(0, 0, 10, 10));
  r.assignUnion(Region(Rect(-3, 20, 1, 21)));
  EXPECT_EQ(r.print(),
            "num rects   2 extents -3,0 to 10,21\n"
            "    rect 0,0 to 10,10\n"
            "    rect -3,20 to 1,21\n");
}

// Many scattered boxes are covered by fewer, larger ones past the limit.
TEST(Region, LimitRectsCoversTheRegionWithFewerBoxes) {
  struct Case {
    const char* name;
    int limit;
    int maxAfter;
  };
  // A grid of isolated pixels, 100 bands of 100 boxes.
  std::vector<Rect> dots;
  for (int y = 0; y < 200; y += 2)
    for (int x = 0; x < 200; x += 2)
      dots.emplace_back(x, y, x + 1, y + 1);
  const Case cases[] = {
      {"under the limit", 10000, 10000}, {"one box per band", 500, 100}, {"the extents", 50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r;
    r.addRects(int(dots.size()), dots.data());
    Region original = r;
    r.limitRects(c.limit);
    EXPECT_LE(r.numRects(), c.maxAfter);
    EXPECT_LE(r.numRects(), c.limit);
    EXPECT_TRUE(original.subtract(r).isEmpty());
    EXPECT_EQ(r.extents(), original.extents());
  }
}

}  // namespace
