#include "rfb/SimpleUpdateTracker.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using rfb::Rect;
using rfb::Region;

Region regionOf(const std::vector<Rect>& rects) {
  Region r;
  r.addRects(int(rects.size()), rects.data());
  return r;
}

// Same pixels, whatever the box layout.
bool samePixels(const Region& a, const Region& b) {
  return a.subtract(b).isEmpty() && b.subtract(a).isEmpty();
}

struct Op {
  bool copy;  // else a change
  Rect rect;
  plat::Point delta;
};

Op copyOp(Rect r, int dx, int dy) {
  return Op{true, r, plat::Point(dx, dy)};
}
Op changeOp(Rect r) {
  return Op{false, r, plat::Point()};
}

struct TrackCase {
  const char* name;
  std::vector<Op> ops;
  Rect clip;
  std::vector<Rect> copied;
  plat::Point delta;
  std::vector<Rect> changed;
  std::vector<Rect> keptChanged;  // what the tracker holds afterwards
};

const Rect kAll(0, 0, 100, 100);

const TrackCase kTrackCases[] = {
    {"copy inside clip",
     {copyOp(Rect(10, 0, 20, 10), 5, 0)},
     kAll,
     {Rect(10, 0, 20, 10)},
     {5, 0},
     {},
     {}},
    {"copy whose source leaves clip",
     {copyOp(Rect(0, 0, 10, 10), 5, 0)},
     kAll,
     {Rect(5, 0, 10, 10)},
     {5, 0},
     {Rect(0, 0, 5, 10)},
     {}},
    {"chained copies compose",
     {copyOp(Rect(10, 0, 20, 10), 10, 0), copyOp(Rect(20, 0, 30, 10), 10, 0)},
     kAll,
     {Rect(20, 0, 30, 10)},
     {20, 0},
     {Rect(10, 0, 20, 10)},
     {}},
    {"same delta, disjoint source joins the pending copy",
     {copyOp(Rect(10, 0, 20, 10), 5, 0), copyOp(Rect(10, 50, 20, 60), 5, 0)},
     kAll,
     {Rect(10, 0, 20, 10), Rect(10, 50, 20, 60)},
     {5, 0},
     {},
     {}},
    {"unrelated copies: smaller one becomes changed",
     {copyOp(Rect(10, 10, 40, 40), 5, 0), copyOp(Rect(60, 60, 70, 70), 0, 5)},
     kAll,
     {Rect(10, 10, 40, 40)},
     {5, 0},
     {Rect(60, 60, 70, 70)},
     {}},
    {"unrelated copies of equal area: later one wins",
     {copyOp(Rect(10, 10, 20, 20), 5, 0), copyOp(Rect(60, 60, 70, 70), 0, 5)},
     kAll,
     {Rect(60, 60, 70, 70)},
     {0, 5},
     {Rect(10, 10, 20, 20)},
     {}},
    {"change inside a copy's source is carried along",
     {changeOp(Rect(10, 10, 12, 12)), copyOp(Rect(20, 0, 40, 20), 10, 0)},
     kAll,
     {Rect(20, 0, 40, 20)},
     {10, 0},
     {Rect(10, 10, 12, 12), Rect(20, 10, 22, 12)},
     {}},
    {"clip holds destination but not source",
     {copyOp(Rect(60, 0, 70, 10), 50, 0)},
     Rect(50, 0, 100, 100),
     {},
     {0, 0},
     {Rect(60, 0, 70, 10)},
     {}},
    {"change outside clip stays tracked",
     {changeOp(Rect(0, 0, 40, 10))},
     Rect(0, 0, 20, 100),
     {},
     {0, 0},
     {Rect(0, 0, 20, 10)},
     {Rect(20, 0, 40, 10)}},
    {"empty reports change nothing",
     {changeOp(Rect()), copyOp(Rect(), 3, 3)},
     kAll,
     {},
     {0, 0},
     {},
     {}},
};

TEST(SimpleUpdateTracker, GivesCopyAndChangedWithinClip) {
  for (const auto& c : kTrackCases) {
    SCOPED_TRACE(c.name);
    rfb::SimpleUpdateTracker t;
    for (const Op& op : c.ops) {
      if (op.copy) {
        rfb::UpdateInfo u;
        u.copied = Region(op.rect);
        u.copyDelta = op.delta;
        t.addCopied(u);
      } else {
        t.addChanged(Region(op.rect));
      }
    }
    rfb::UpdateInfo u = t.getUpdateInfo(Region(c.clip));
    EXPECT_TRUE(samePixels(u.copied, regionOf(c.copied))) << u.copied.print();
    EXPECT_EQ(u.copyDelta, c.delta);
    EXPECT_TRUE(samePixels(u.changed, regionOf(c.changed))) << u.changed.print();
    EXPECT_TRUE(samePixels(t.changed(), regionOf(c.keptChanged))) << t.changed().print();
    EXPECT_TRUE(t.copied().isEmpty());
    EXPECT_EQ(t.copyDelta(), plat::Point());
  }
}

TEST(SimpleUpdateTracker, SameDeltaCopiesStayOnePendingCopy) {
  rfb::SimpleUpdateTracker t;
  for (int i = 0; i < 5; i++) {
    rfb::UpdateInfo u;
    u.copied = Region(Rect(10, i * 20, 20, i * 20 + 10));
    u.copyDelta = plat::Point(3, 0);
    t.addCopied(u);
  }
  EXPECT_EQ(t.pendingCopied().numRects(), 5);
  t.mergeCopied();
  EXPECT_TRUE(t.pendingCopied().isEmpty());
  EXPECT_EQ(t.copied().numRects(), 5);
  EXPECT_EQ(t.copyDelta(), plat::Point(3, 0));
}

}  // namespace
