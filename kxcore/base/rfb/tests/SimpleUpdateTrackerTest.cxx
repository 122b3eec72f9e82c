/*
 * Replays changes and copies into a tracker and checks that they come out as one copied region
 * with a single delta plus a changed region. The table tests feed operations through apply(), read
 * the result with getUpdateInfo(), takeUpdate() or the accessors, and compare pixels rather than
 * boxes. A new copy first waits as a pending one and is merged later, so many cases turn on the
 * order of operations. The last test chains two trackers behind a random pixel model and demands
 * equal pixels at the end.
 */
#include "rfb/SimpleUpdateTracker.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

using rfb::Rect;
using rfb::Region;

Region regionOf(const std::vector<Rect>& rects) {
  Region r;
  // Cases that expect no pixels pass a count of 0 here and rely on the region staying empty.
  r.addRects(int(rects.size()), rects.data());
  return r;
}

// Same pixels, whatever the box layout.
bool samePixels(const Region& a, const Region& b) {
  // Both differences are needed: the first alone would also be empty when a is just a part of b.
  return a.subtract(b).isEmpty() && b.subtract(a).isEmpty();
}

struct Op {
  bool copy;  // else a change
  Rect rect;
  // Destination minus source. rect is where the pixels land, so they come from rect moved back by
  // delta.
  plat::Point delta;
};

Op copyOp(Rect r, int dx, int dy) {
  return Op{true, r, plat::Point(dx, dy)};
}
Op changeOp(Rect r) {
  return Op{false, r, plat::Point()};
}

// copied, delta and changed are what getUpdateInfo() hands out for clip. When copied is empty,
// delta is expected to be zero.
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

// In the second case x 0..10 is filled from -5..5, so 0..5 has no source inside the clip and must
// be sent as changed. In the chained case 20..30 comes from 10..20, which itself came from 0..10:
// one move by 20 describes that, and 10..20, which does not fit this delta, becomes changed. In
// the case with a carried change the copy reads x 10..30, so the change at 10..12 shows up a
// second time at 20..22.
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

// Reports the operations to the tracker in order.
void apply(rfb::SimpleUpdateTracker& t, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    if (op.copy) {
      rfb::UpdateInfo u;
      u.copied = Region(op.rect);
      u.copyDelta = op.delta;
      t.addCopied(u);
    } else {
      t.addChanged(Region(op.rect));
    }
  }
}

TEST(SimpleUpdateTracker, GivesCopyAndChangedWithinClip) {
  for (const auto& c : kTrackCases) {
    SCOPED_TRACE(c.name);
    rfb::SimpleUpdateTracker t;
    apply(t, c.ops);
    rfb::UpdateInfo u = t.getUpdateInfo(Region(c.clip));
    EXPECT_TRUE(samePixels(u.copied, regionOf(c.copied))) << u.copied.print();
    EXPECT_EQ(u.copyDelta, c.delta);
    EXPECT_TRUE(samePixels(u.changed, regionOf(c.changed))) << u.changed.print();
    // What was handed out is forgotten and the rest stays: a change over x 0..40 asked for with a
    // clip of 0..20 leaves 20..40.
    EXPECT_TRUE(samePixels(t.changed(), regionOf(c.keptChanged))) << t.changed().print();
    // The copy is used up by the call, and its delta goes back to zero with it.
    EXPECT_TRUE(t.copied().isEmpty());
    EXPECT_EQ(t.copyDelta(), plat::Point());
  }
}

TEST(SimpleUpdateTracker, SameDeltaCopiesStayOnePendingCopy) {
  rfb::SimpleUpdateTracker t;
  for (int i = 0; i < 5; i++) {
    rfb::UpdateInfo u;
    // The rects lie 10 rows apart, so they cannot melt into fewer boxes, and each source (x 7..17
    // in its own rows) misses the destinations already pending.
    u.copied = Region(Rect(10, i * 20, 20, i * 20 + 10));
    u.copyDelta = plat::Point(3, 0);
    t.addCopied(u);
  }
  // Still unmerged at this point; the merge below must move the five boxes over with their delta.
  EXPECT_EQ(t.pendingCopied().numRects(), 5);
  t.mergeCopied();
  EXPECT_TRUE(t.pendingCopied().isEmpty());
  EXPECT_EQ(t.copied().numRects(), 5);
  EXPECT_EQ(t.copyDelta(), plat::Point(3, 0));
}

// kNone runs no further operation: the result is just read through the accessors.
enum class Step { kNone, kTake, kResetTo, kClear, kClipTo };

struct OperationCase {
  const char* name;
  std::vector<Op> ops;
  Step step;
  Rect stepRect;  // for kResetTo and kClipTo
  // What the tracker holds after the step (for kTake, what it handed out;
  // the tracker is then empty).
  std::vector<Rect> copied;
  plat::Point delta;
  std::vector<Rect> changed;
};

// In the overlapping case the second copy reads x 10..20, which the first one filled from 5..15.
// So 15..25 is one move by 10, and 10..15 is left over as changed. The two take cases differ in
// order alone: a change at 10..12 made after the copy stays where it is, while one made before it
// has been copied on to 20..22 as well. In the clip case starting at x 2, sources from 2 on serve
// destinations from 7 on, so 2..7 turns into changes.
const OperationCase kOperationCases[] = {
    {"changes unite",
     {changeOp(Rect(0, 0, 10, 10)), changeOp(Rect(5, 5, 20, 20))},
     Step::kNone,
     {},
     {},
     {0, 0},
     {Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)}},
    {"copy over a change leaves the change",
     {changeOp(Rect(30, 0, 40, 10)), copyOp(Rect(30, 0, 50, 10), 20, 0)},
     Step::kNone,
     {},
     {Rect(30, 0, 50, 10)},
     {20, 0},
     {Rect(30, 0, 40, 10)}},
    {"same delta, overlapping source does not join the pending copy",
     {copyOp(Rect(10, 0, 20, 10), 5, 0), copyOp(Rect(15, 0, 25, 10), 5, 0)},
     Step::kNone,
     {},
     {Rect(15, 0, 25, 10)},
     {10, 0},
     {Rect(10, 0, 15, 10)}},
    {"take merges the pending copy before a later change",
     {copyOp(Rect(20, 0, 30, 10), 10, 0), changeOp(Rect(10, 0, 12, 10))},
     Step::kTake,
     {},
     {Rect(20, 0, 30, 10)},
     {10, 0},
     {Rect(10, 0, 12, 10)}},
    {"take merges a change made before the copy along with it",
     {changeOp(Rect(10, 0, 12, 10)), copyOp(Rect(20, 0, 30, 10), 10, 0)},
     Step::kTake,
     {},
     {Rect(20, 0, 30, 10)},
     {10, 0},
     {Rect(10, 0, 12, 10), Rect(20, 0, 22, 10)}},
    {"take of a lone pending copy",
     {copyOp(Rect(0, 50, 100, 100), 0, 50)},
     Step::kTake,
     {},
     {Rect(0, 50, 100, 100)},
     {0, 50},
     {}},
    {"reset to a rect forgets copies, pending copy and changes",
     {changeOp(Rect(0, 0, 5, 5)), copyOp(Rect(50, 50, 60, 60), 3, 3)},
     Step::kResetTo,
     Rect(0, 0, 40, 30),
     {},
     {0, 0},
     {Rect(0, 0, 40, 30)}},
    {"clear forgets everything",
     {changeOp(Rect(0, 0, 5, 5)), copyOp(Rect(50, 50, 60, 60), 3, 3)},
     Step::kClear,
     {},
     {},
     {0, 0},
     {}},
    {"clip keeps a copy inside the area",
     {copyOp(Rect(10, 10, 20, 20), 5, 0), changeOp(Rect(40, 0, 60, 10))},
     Step::kClipTo,
     Rect(0, 0, 50, 50),
     {Rect(10, 10, 20, 20)},
     {5, 0},
     {Rect(40, 0, 50, 10)}},
    {"clip turns a copy whose source leaves the area into changes",
     {copyOp(Rect(0, 0, 10, 10), 5, 0)},
     Step::kClipTo,
     Rect(2, 0, 50, 50),
     {Rect(7, 0, 10, 10)},
     {5, 0},
     {Rect(2, 0, 7, 10)}},
    {"clip that keeps no copy drops its delta",
     {copyOp(Rect(60, 0, 70, 10), 5, 0)},
     Step::kClipTo,
     Rect(0, 0, 50, 50),
     {},
     {0, 0},
     {}},
};

TEST(SimpleUpdateTracker, OperationsMergeThePendingCopyFirst) {
  for (const auto& c : kOperationCases) {
    SCOPED_TRACE(c.name);
    rfb::SimpleUpdateTracker t;
    apply(t, c.ops);
    // Filled by takeUpdate() for kTake and from the accessors for the other steps, so that one set
    // of checks below serves both.
    rfb::UpdateInfo u;
    switch (c.step) {
      case Step::kNone:
        break;
      case Step::kTake:
        u = t.takeUpdate();
        EXPECT_TRUE(t.isEmpty());
        EXPECT_EQ(t.copyDelta(), plat::Point());
        break;
      case Step::kResetTo:
        t.resetTo(c.stepRect);
        break;
      case Step::kClear:
        t.clear();
        EXPECT_TRUE(t.isEmpty());
        break;
      case Step::kClipTo:
        t.clipTo(Region(c.stepRect));
        break;
    }
    // Every step but plain reading folds the pending copy in.
    if (c.step != Step::kNone) {
      EXPECT_TRUE(t.pendingCopied().isEmpty());
    }
    if (c.step != Step::kTake) {
      u.copied = t.copied();
      u.copyDelta = t.copyDelta();
      u.changed = t.changed();
    }
    // Reading through the accessors must leave no pending copy either. For kNone this is the one
    // place where that is checked.
    EXPECT_TRUE(t.pendingCopied().isEmpty());
    EXPECT_TRUE(samePixels(u.copied, regionOf(c.copied))) << u.copied.print();
    EXPECT_EQ(u.copyDelta, c.delta);
    EXPECT_TRUE(samePixels(u.changed, regionOf(c.changed))) << u.changed.print();
  }
}

// copied, delta and changed are what the tracker holds once the taken update has been put back.
struct PutBackCase {
  const char* name;
  std::vector<Op> meanwhile;  // tracked between taking and putting back
  std::vector<Rect> copied;
  plat::Point delta;
  std::vector<Rect> changed;
};

// What is put back is older than what was tracked meanwhile, and one delta cannot describe both.
// Counting all the regions as changed is right in either order, because changed pixels are sent as
// they are now.
const PutBackCase kPutBackCases[] = {
    {"onto an empty tracker it comes back as it was",
     {},
     {Rect(20, 0, 30, 10)},
     {10, 0},
     {Rect(0, 0, 5, 5)}},
    {"after a change everything counts as changed",
     {changeOp(Rect(90, 90, 95, 95))},
     {},
     {0, 0},
     {Rect(20, 0, 30, 10), Rect(0, 0, 5, 5), Rect(90, 90, 95, 95)}},
    {"after a copy both copies count as changed",
     {copyOp(Rect(50, 50, 60, 60), 0, 10)},
     {},
     {0, 0},
     {Rect(20, 0, 30, 10), Rect(0, 0, 5, 5), Rect(50, 50, 60, 60)}},
};

TEST(SimpleUpdateTracker, PutBackRestoresOrDegradesToChanges) {
  for (const auto& c : kPutBackCases) {
    SCOPED_TRACE(c.name);
    rfb::SimpleUpdateTracker t;
    rfb::UpdateInfo first;
    first.copied = Region(Rect(20, 0, 30, 10));
    first.copyDelta = plat::Point(10, 0);
    t.addCopied(first);
    t.addChanged(Region(Rect(0, 0, 5, 5)));
    // Leaves the tracker empty, so whatever it holds before putBack() comes from the operations in
    // meanwhile.
    rfb::UpdateInfo taken = t.takeUpdate();
    apply(t, c.meanwhile);
    t.putBack(std::move(taken));
    EXPECT_TRUE(samePixels(t.copied(), regionOf(c.copied))) << t.copied().print();
    EXPECT_EQ(t.copyDelta(), c.delta);
    EXPECT_TRUE(samePixels(t.changed(), regionOf(c.changed))) << t.changed().print();
  }
}

// A desktop and a viewer as pixels: random changes and copies reach the
// viewer through two trackers, the desktop's (taken whole, now and then
// put back) and the connection's (asked for parts); after a last update
// of everything the viewer has the desktop's pixels.
class PixelModel {
 public:
  static constexpr int kW = 40, kH = 30;
  // The same seed replays the same steps, so the seed printed with a failure is enough to repeat
  // it.
  explicit PixelModel(uint32_t seed) : rng_(seed) {}

  // One step of the desktop or of the viewer's side.
  void step() {
    // Of ten steps, three on average are changes, three copies, two handovers and two sends.
    switch (below(10)) {
      case 0:
      case 1:
      case 2:
        change();
        break;
      case 3:
      case 4:
      case 5:
        copy();
        break;
      case 6:
      case 7:
        handOver();
        break;
      default:
        send(randomClip());
    }
  }
  // Everything left, then the difference in pixels.
  int finish() {
    // A put back here would keep the last changes in desk_, and with a copy among them send()
    // would return without doing anything.
    handOver(false);
    send(Rect(0, 0, kW, kH));
    int n = 0;
    for (size_t i = 0; i < desktop_.size(); i++)
      n += desktop_[i] != viewer_[i];
    return n;
  }
  // The steps so far, printed when the pixels differ.
  std::string log;

 private:
  // Gives 0 to n - 1; n must be above 0, as it is a divisor.
  int below(int n) { return int(rng_() % uint32_t(n)); }
  Rect randomRect() {
    const int x = below(kW), y = below(kH);
    // At least one pixel wide and high, and never past the edge: x = 39 leaves below(1) = 0 and so
    // the columns 39..40.
    return Rect(x, y, x + 1 + below(kW - x), y + 1 + below(kH - y));
  }
  // The whole desktop two times out of three, otherwise a part of it.
  Rect randomClip() { return below(3) ? Rect(0, 0, kW, kH) : randomRect(); }
  void change() {
    // The pixels get numbers that were not used before, so one the viewer misses cannot look right
    // by chance.
    const Rect r = randomRect();
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++)
        desktop_[size_t(y * kW + x)] = next_++;
    desk_.addChanged(Region(r));
    log += " change" + text(r);
  }
  void copy() {
    const int dx = below(13) - 6, dy = below(13) - 6;
    // Cuts dest to the desktop moved by the delta, which keeps the source inside the desktop: with
    // dx = 5 dest starts at x 5 or later and reads from 0 or later.
    Rect dest = randomRect().intersect(Rect(0, 0, kW, kH).translate(plat::Point(dx, dy)));
    if (dest.isEmpty()) return;
    // Source and destination may overlap, so the pixels are read from a snapshot and not from rows
    // already overwritten.
    const std::vector<uint32_t> before = desktop_;
    for (int y = dest.tl.y; y < dest.br.y; y++)
      for (int x = dest.tl.x; x < dest.br.x; x++)
        desktop_[size_t(y * kW + x)] = before[size_t((y - dy) * kW + x - dx)];
    rfb::UpdateInfo u;
    u.copied = Region(dest);
    u.copyDelta = plat::Point(dx, dy);
    desk_.addCopied(u);
    log += " copy" + text(dest) + "by" + std::to_string(dx) + "," + std::to_string(dy);
  }
  // The desktop's changes go to the connection, or come back undelivered.
  void handOver(bool mayFail = true) {
    rfb::UpdateInfo u = desk_.takeUpdate();
    // One handover in four fails. Nothing is tracked between taking and putting back, so the
    // update returns to an empty tracker.
    if (mayFail && below(4) == 0) {
      desk_.putBack(std::move(u));
      log += " putback";
      return;
    }
    // The copy goes first because the changes belong on top of it. The other way round, changes
    // lying in its source would be carried along to the destination.
    if (!u.copied.isEmpty()) conn_.addCopied(u);
    if (!u.changed.isEmpty()) conn_.addChanged(u.changed);
    log += " handover";
  }
  // An update within clip, applied at the viewer: the copy as one move,
  // then the changed pixels as the desktop has them now.
  void send(const Rect& clip) {
    // The desktop already shows a copy that the connection has not heard of, and pixels sent now
    // would be moved again when that copy arrives. After a copy by 1 onto x 1..3, pixel 1 would
    // arrive with the old value of pixel 0, and the late copy would move it on to pixel 2, where
    // the old pixel 1 belongs.
    if (desk_.hasCopy()) return;
    const rfb::UpdateInfo u = conn_.getUpdateInfo(Region(clip));
    // The viewer moves its own old pixels, which may overlap their destination as well.
    const std::vector<uint32_t> before = viewer_;
    for (const rfb::RgnRect& b : u.copied)
      for (int y = b.y1; y < b.y2; y++)
        for (int x = b.x1; x < b.x2; x++)
          viewer_[size_t(y * kW + x)] =
              before[size_t((y - u.copyDelta.y) * kW + x - u.copyDelta.x)];
    // Has to follow the copy: changed may overlap copied, and then the desktop's pixels must win.
    for (const rfb::RgnRect& b : u.changed)
      for (int y = b.y1; y < b.y2; y++)
        for (int x = b.x1; x < b.x2; x++)
          viewer_[size_t(y * kW + x)] = desktop_[size_t(y * kW + x)];
    log += " send" + text(clip);
  }
  static std::string text(const Rect& r) {
    return "(" + std::to_string(r.tl.x) + "," + std::to_string(r.tl.y) + " " +
           std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
  }

  std::minstd_rand rng_;
  // Both sides start with equal pixels, so the trackers may start empty.
  std::vector<uint32_t> desktop_ = std::vector<uint32_t>(size_t(kW * kH), 0);
  std::vector<uint32_t> viewer_ = std::vector<uint32_t>(size_t(kW * kH), 0);
  uint32_t next_ = 1;
  rfb::SimpleUpdateTracker desk_, conn_;
};

TEST(SimpleUpdateTracker, AViewerEndsWithTheDesktopsPixels) {
  for (uint32_t seed = 1; seed <= 3000; seed++) {
    PixelModel m(seed);
    for (int i = 0; i < 40; i++)
      m.step();
    const int differing = m.finish();
    EXPECT_EQ(differing, 0) << "seed " << seed << ":" << m.log;
  }
}

}  // namespace
