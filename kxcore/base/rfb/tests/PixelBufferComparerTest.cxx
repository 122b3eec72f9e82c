#include "rfb/PixelBufferComparer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestPictures.h"
#include "plat/ConfigParameter.h"
#include "rfb/FullFramePixelBuffer.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"

namespace {

using rfb::Rect;
using rfb::Region;

Region regionOf(const std::vector<Rect>& rects) {
  Region r;
  r.addRects(int(rects.size()), rects.data());
  return r;
}

bool samePixels(const Region& a, const Region& b) {
  return a.subtract(b).isEmpty() && b.subtract(a).isEmpty();
}

// A pattern that no shift reproduces.
uint32_t patternAt(int x, int y) {
  return uint32_t(x * 7 + y * 131 + 1) & 0xFFFFFF;
}

void fillPattern(rfb::ManagedPixelBuffer& pb, const Rect& r) {
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++)
      pb.setPixel(plat::Point(x, y), patternAt(x, y));
}

// A frame, a comparer over it holding the first snapshot.
struct Compared {
  rfb::ManagedPixelBuffer frame;
  rfb::PixelBufferComparer comparer;
  Compared(int w, int h) : frame(rfb::PixelFormat::native24(), Rect(0, 0, w, h)) {
    fillPattern(frame, frame.getRect());
    comparer.setPixelBuffer(&frame);
    comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
  }
};

struct CompareCase {
  const char* name;
  std::vector<Rect> changed;  // announced
  std::vector<Rect> copied;   // announced
  plat::Point delta;
  // What the desktop really did to the frame.
  void (*draw)(rfb::ManagedPixelBuffer&);
  std::vector<Rect> wantChanged;
  std::vector<Rect> wantCopied;
  plat::Point wantDelta;
};

const CompareCase kCompareCases[] = {
    {"identical redraw",
     {Rect(0, 0, 150, 80)},
     {},
     {},
     [](rfb::ManagedPixelBuffer&) {},
     {},
     {},
     {}},
    {"one pixel in a 100x100 rectangle",
     {Rect(10, 10, 110, 110)},
     {},
     {},
     [](rfb::ManagedPixelBuffer& pb) { pb.setPixel(plat::Point(37, 50), 0xABCDEF); },
     {Rect(26, 42, 42, 58)},
     {},
     {}},
    {"performed copy stays a copy",
     {},
     {Rect(100, 0, 150, 50)},
     {60, 0},
     [](rfb::ManagedPixelBuffer& pb) { pb.copyRect(Rect(100, 0, 150, 50), plat::Point(60, 0)); },
     {},
     {Rect(100, 0, 150, 50)},
     {60, 0}},
    {"copy whose source leaves the frame",
     {},
     {Rect(0, 0, 50, 50)},
     {10, 0},
     [](rfb::ManagedPixelBuffer& pb) {
       pb.copyRect(Rect(10, 0, 50, 50), plat::Point(10, 0));
       pb.fillRect(Rect(0, 0, 10, 50), 0x123456);
     },
     // Checked as one rectangle with the copy: the first block column is
     // marked and leaves the copy.
     {Rect(0, 0, 16, 50)},
     {Rect(16, 0, 50, 50)},
     {10, 0}},
    {"announced copy not performed becomes changed",
     {},
     {Rect(100, 0, 150, 50)},
     {50, 0},
     [](rfb::ManagedPixelBuffer&) {},
     {Rect(100, 0, 150, 50)},
     {},
     {}},
    {"runs of changed blocks, unaligned, the band's first rows equal",
     {Rect(3, 5, 197, 61)},
     {},
     {},
     [](rfb::ManagedPixelBuffer& pb) {
       // Row 12 of the first band only, across three blocks and a gap.
       pb.fillRect(Rect(20, 12, 60, 13), 0x010203);
       pb.fillRect(Rect(100, 14, 101, 15), 0x040506);
       // The whole width of the next band, to the ragged right edge.
       pb.fillRect(Rect(3, 30, 197, 31), 0x070809);
       // The last, short band: its lowest row only.
       pb.fillRect(Rect(190, 60, 197, 61), 0x0a0b0c);
     },
     {Rect(19, 5, 67, 21), Rect(99, 5, 115, 21), Rect(3, 21, 197, 37), Rect(179, 53, 197, 61)},
     {},
     {}},
    {"changed region beyond the frame is cut",
     {Rect(190, 190, 400, 400)},
     {},
     {},
     [](rfb::ManagedPixelBuffer& pb) { pb.fillRect(Rect(190, 190, 200, 200), 1); },
     {Rect(190, 190, 200, 200)},
     {},
     {}},
};

// Compares the case's update, drawn already, and checks what it came to.
void compareAndCheck(Compared& t, const CompareCase& c) {
  rfb::UpdateInfo u;
  u.changed = regionOf(c.changed);
  u.copied = regionOf(c.copied);
  u.copyDelta = c.delta;
  t.comparer.compare(u);
  EXPECT_TRUE(samePixels(u.changed, regionOf(c.wantChanged))) << u.changed.print();
  EXPECT_TRUE(samePixels(u.copied, regionOf(c.wantCopied))) << u.copied.print();
  EXPECT_EQ(u.copyDelta, c.wantDelta);
}

// The saved copy equals the frame: a round over the whole frame finds
// nothing.
void expectNothingLeft(Compared& t) {
  rfb::UpdateInfo again;
  again.changed = Region(t.frame.getRect());
  t.comparer.compare(again);
  EXPECT_TRUE(again.changed.isEmpty()) << again.changed.print();
}

TEST(PixelBufferComparer, ReducesUpdateToRealChanges) {
  for (const auto& c : kCompareCases) {
    SCOPED_TRACE(c.name);
    Compared t(200, 200);
    c.draw(t.frame);
    compareAndCheck(t, c);
    expectNothingLeft(t);
  }
}

// The same updates while a reader on another thread holds the copy: the
// comparison finds the same changes, the reader keeps the pixels it had,
// and the copy that follows equals the frame, inside the update and out.
TEST(PixelBufferComparer, AHeldCopyIsComparedAsItWas) {
  for (const auto& c : kCompareCases) {
    SCOPED_TRACE(c.name);
    Compared t(200, 200);
    const std::shared_ptr<rfb::ManagedPixelBuffer> held = t.comparer.shareSavedCopy();
    c.draw(t.frame);
    compareAndCheck(t, c);
    EXPECT_NE(&t.comparer.savedCopy(), held.get());
    for (int y = 0; y < 200; y += 7)
      for (int x = 0; x < 200; x += 3)
        ASSERT_EQ(held->getPixel(plat::Point(x, y)), patternAt(x, y)) << x << "," << y;
    expectNothingLeft(t);
  }
}

// A frame that sets stop as soon as a comparison reads the area at stopAt.
struct StoppingFrame : rfb::ManagedPixelBuffer {
  StoppingFrame(int w, int h) : rfb::ManagedPixelBuffer(rfb::PixelFormat::native24(), Rect(0, 0, w, h)) {}
  const uint8_t* getPixelsR(const Rect& r, int* stride) override {
    if (r.tl.y == stopAt) stop = true;
    return rfb::ManagedPixelBuffer::getPixelsR(r, stride);
  }
  int stopAt = -1;
  std::atomic<bool> stop{false};
};

// Told to stop (a draw waits for it), a comparison of changes ends at its
// next band: what it compared is found as ever, the rest is left as the
// copy had it, with a reader on the copy or not, and compared later.
TEST(PixelBufferComparer, AStoppedComparisonLeavesTheRestAsItWas) {
  const Rect first(0, 0, 200, 40), second(0, 100, 200, 140);
  for (bool heldCopy : {false, true}) {
    SCOPED_TRACE(heldCopy ? "held copy" : "own copy");
    StoppingFrame frame(200, 200);
    fillPattern(frame, frame.getRect());
    rfb::PixelBufferComparer comparer;
    comparer.setPixelBuffer(&frame);
    comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
    std::shared_ptr<rfb::ManagedPixelBuffer> held;
    if (heldCopy) held = comparer.shareSavedCopy();
    frame.fillRect(first, 0x123456);
    frame.fillRect(second, 0x123456);
    frame.stopAt = second.tl.y;

    rfb::UpdateInfo u;
    u.changed = regionOf({first, second});
    Region left;
    comparer.compare(u, &frame.stop, &left);
    EXPECT_TRUE(samePixels(u.changed, Region(first))) << u.changed.print();
    EXPECT_TRUE(samePixels(left, Region(second))) << left.print();
    auto& copy = const_cast<rfb::ManagedPixelBuffer&>(comparer.savedCopy());
    EXPECT_EQ(copy.getPixel(plat::Point(5, 5)), 0x123456u);
    EXPECT_EQ(copy.getPixel(plat::Point(5, 105)), patternAt(5, 105));
    EXPECT_EQ(copy.getPixel(plat::Point(5, 180)), patternAt(5, 180));
    if (held) {
      EXPECT_EQ(held->getPixel(plat::Point(5, 5)), patternAt(5, 5));
    }

    frame.stopAt = -1;
    rfb::UpdateInfo rest;
    rest.changed = left;
    comparer.compare(rest);
    EXPECT_TRUE(samePixels(rest.changed, Region(second))) << rest.changed.print();
    rfb::UpdateInfo again;
    again.changed = Region(frame.getRect());
    comparer.compare(again);
    EXPECT_TRUE(again.changed.isEmpty()) << again.changed.print();
  }
}

TEST(PixelBufferComparer, FormatChangeMakesWholeFrameChanged) {
  Compared t(64, 48);
  t.frame.setPF(rfb::PixelFormat::rgb565());
  rfb::UpdateInfo u;
  u.copied = Region(Rect(20, 0, 40, 10));
  u.copyDelta = plat::Point(10, 0);
  t.comparer.compare(u);
  EXPECT_TRUE(samePixels(u.changed, Region(Rect(0, 0, 64, 48))));
  EXPECT_TRUE(u.copied.isEmpty());
  EXPECT_EQ(u.copyDelta, plat::Point());
  EXPECT_TRUE(t.comparer.savedCopy().getPF() == rfb::PixelFormat::rgb565());
}

TEST(PixelBufferComparer, GrownFrameAddsNewStripsAndComparesTheRest) {
  Compared t(800, 600);
  t.frame.keepContentOnResize = true;
  t.frame.setSize(1024, 768);
  fillPattern(t.frame, Rect(800, 0, 1024, 768));
  fillPattern(t.frame, Rect(0, 600, 800, 768));
  t.frame.setPixel(plat::Point(5, 5), 0xFFFFFF);
  rfb::UpdateInfo u;
  u.changed = Region(Rect(0, 0, 800, 600));
  t.comparer.compare(u);
  Region want = regionOf({Rect(800, 0, 1024, 768), Rect(0, 600, 800, 768), Rect(0, 0, 16, 16)});
  EXPECT_TRUE(samePixels(u.changed, want)) << u.changed.print();
  rfb::UpdateInfo again;
  again.changed = Region(t.frame.getRect());
  t.comparer.compare(again);
  EXPECT_TRUE(again.changed.isEmpty()) << again.changed.print();
}

TEST(PixelBufferComparer, SimpleRegionsAbsorbsSolidBlocksAfterAChange) {
  struct Case {
    bool simple;
    Rect want;
  };
  const Case kCases[] = {{true, Rect(0, 0, 64, 16)}, {false, Rect(0, 0, 16, 16)}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.simple);
    rfb::ManagedPixelBuffer frame(rfb::PixelFormat::native24(), Rect(0, 0, 96, 16));
    frame.fillRect(frame.getRect(), 0x202020);
    fillPattern(frame, Rect(64, 0, 96, 16));  // not solid: never absorbed
    rfb::PixelBufferComparer comparer;
    comparer.setPixelBuffer(&frame);
    comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
    frame.setPixel(plat::Point(3, 3), 0x00FF00);
    plat::BoolParameter& p = rfb::PixelBufferComparer::simpleRegions();
    p.setTypedValue(c.simple, 1000);
    rfb::UpdateInfo u;
    u.changed = Region(frame.getRect());
    comparer.compare(u);
    p.unset(1000, false);
    EXPECT_TRUE(samePixels(u.changed, Region(c.want))) << u.changed.print();
  }
}

// The shared desktop frame where it is there, else the gradient picture.
TEST(PixelBufferComparer, UnchangedDesktopFrameHasNoChange) {
  std::string path = ZEL_SHARED_DIR "/frames/desktop.ppm";
  const int w = 1920, h = 1080;
  std::vector<uint8_t> rgb;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    rgb.resize(size_t(w) * h * 3);
    char header[17];
    bool ok = fread(header, 1, 17, f) == 17 &&
              std::memcmp(header, "P6\n1920 1080\n255\n", 17) == 0 &&
              fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    fclose(f);
    ASSERT_TRUE(ok) << "unexpected content in " << path;
  } else {
    rgb = rfbtest::pictureRgb(*rfbtest::gradientPicture(w, h));
  }
  rfb::ManagedPixelBuffer frame(rfb::PixelFormat::native24(), Rect(0, 0, w, h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      frame.setPixel(plat::Point(x, y), uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&frame);
  rfb::UpdateInfo first;
  comparer.compare(first);
  EXPECT_TRUE(samePixels(first.changed, Region(frame.getRect())));
  rfb::UpdateInfo u;
  u.changed = Region(frame.getRect());
  comparer.compare(u);
  EXPECT_TRUE(u.changed.isEmpty()) << u.changed.print();
  // One changed pixel shows as one block.
  frame.setPixel(plat::Point(1000, 500), ~frame.getPixel(plat::Point(1000, 500)) & 0xFFFFFF);
  u.changed = Region(frame.getRect());
  comparer.compare(u);
  EXPECT_TRUE(samePixels(u.changed, Region(Rect(992, 496, 1008, 512)))) << u.changed.print();
}

// Caps the comparison's vector level for a scope.
class SimdCap {
 public:
  explicit SimdCap(rfb::PixelBufferComparer::Simd cap)
      : before_(rfb::PixelBufferComparer::limitSimd(cap)) {}
  ~SimdCap() { rfb::PixelBufferComparer::limitSimd(before_); }
  SimdCap(const SimdCap&) = delete;
  SimdCap& operator=(const SimdCap&) = delete;

 private:
  rfb::PixelBufferComparer::Simd before_;
};

struct LevelCase {
  const char* name;
  int w, h;
  int padPixels;  // stride beyond the width
  int offset;     // bytes from an aligned start
  Rect compared;  // empty: the whole frame
};

const LevelCase kLevelCases[] = {
    {"one pixel", 1, 1, 0, 0, {}},
    {"a block less one, unaligned", 15, 17, 3, 1, {}},
    {"one block and a column", 17, 16, 0, 3, {}},
    {"odd width and stride", 47, 33, 5, 7, {}},
    {"three bands, aligned", 64, 48, 0, 0, {}},
    {"blocks off the rows' start", 100, 40, 11, 2, Rect(3, 5, 98, 39)},
    {"wide with a short last block", 131, 18, 1, 5, Rect(0, 1, 131, 18)},
    {"one column inside", 70, 35, 0, 9, Rect(37, 0, 38, 35)},
};

// Bytes that change in each frame: the corners, both sides of block
// edges, a whole row, and nothing in some bands.
std::vector<plat::Point> changedSpots(int w, int h) {
  std::vector<plat::Point> spots = {{0, 0}, {w - 1, h - 1}, {w / 2, 0}, {w - 1, 0}};
  for (int x = 15; x < w; x += 37)
    spots.push_back({x, std::min(h - 1, 3)});
  for (int x = 16; x < w; x += 41)
    spots.push_back({x, std::min(h - 1, 20)});
  if (h > 33)
    for (int x = 0; x < w; x++)
      spots.push_back({x, 33});
  return spots;
}

// What one level finds: the region and the copy inside the compared area.
struct LevelResult {
  Region changed;
  std::vector<uint8_t> copy;
  bool heldKept = true;
};

LevelResult compareAtLevel(rfb::PixelBufferComparer::Simd level, const LevelCase& c,
                           const rfb::PixelFormat& pf, bool held) {
  SimdCap cap(level);
  const int bytes = pf.bpp / 8;
  const int stride = c.w + c.padPixels;
  std::vector<uint8_t> memory(size_t(stride) * c.h * bytes + size_t(c.offset) + 64);
  uint8_t* start = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64 +
                   c.offset;
  for (size_t i = 0; i < size_t(stride) * c.h * bytes; i++)
    start[i] = uint8_t(i * 131 + (i >> 7) + 1);
  rfb::FullFramePixelBuffer frame(pf, Rect(0, 0, c.w, c.h), nullptr, start, stride);
  const Rect area = c.compared.isEmpty() ? frame.getRect() : c.compared;

  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&frame);
  comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
  std::shared_ptr<rfb::ManagedPixelBuffer> reader;
  std::vector<uint8_t> before;
  if (held) {
    reader = comparer.shareSavedCopy();
    before.assign(reader->getData(), reader->getData() + reader->sizeBytes());
  }
  int k = 0;
  for (const plat::Point& p : changedSpots(c.w, c.h))
    start[(ptrdiff_t(p.y) * stride + p.x) * bytes + k++ % bytes] += 0x35;

  LevelResult out;
  rfb::UpdateInfo u;
  u.changed = Region(area);
  comparer.compare(u);
  out.changed = u.changed;
  {
    const std::shared_ptr<rfb::ManagedPixelBuffer> copy = comparer.shareSavedCopy();
    int copyStride = 0;
    const uint8_t* base = copy->getPixelsR(area, &copyStride);
    for (int y = 0; y < area.height(); y++) {
      const uint8_t* row = base + ptrdiff_t(y) * copyStride * bytes;
      out.copy.insert(out.copy.end(), row, row + ptrdiff_t(area.width()) * bytes);
    }
  }
  if (held)
    out.heldKept = std::memcmp(reader->getData(), before.data(), before.size()) == 0;
  // The copy now equals the frame there: nothing is left to find.
  rfb::UpdateInfo again;
  again.changed = Region(area);
  comparer.compare(again);
  EXPECT_TRUE(again.changed.isEmpty()) << again.changed.print();
  comparer.setPixelBuffer(nullptr);
  return out;
}

// Every vector level the processor runs finds exactly the portable
// comparison's region and leaves the same copy, at odd widths, strides and
// alignments, in every pixel size, with the copy held by a reader or not.
TEST(PixelBufferComparer, EveryVectorLevelMatchesThePortableOne) {
  using Simd = rfb::PixelBufferComparer::Simd;
  std::vector<Simd> levels;
  for (Simd s : {Simd::kSse2, Simd::kAvx2})
    if (int(s) <= int(rfb::PixelBufferComparer::cpuSimd())) levels.push_back(s);
  const rfb::PixelFormat* formats[] = {&rfb::PixelFormat::native24(),
                                       &rfb::PixelFormat::rgb565(), &rfb::PixelFormat::rgb222()};
  for (const LevelCase& c : kLevelCases)
    for (const rfb::PixelFormat* pf : formats)
      for (bool held : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pf->bpp) + " bpp" +
                     (held ? ", held" : ""));
        const LevelResult portable = compareAtLevel(Simd::kNone, c, *pf, held);
        EXPECT_FALSE(portable.changed.isEmpty());
        EXPECT_TRUE(portable.heldKept);
        for (Simd level : levels) {
          SCOPED_TRACE("level " + std::to_string(int(level)));
          const LevelResult got = compareAtLevel(level, c, *pf, held);
          EXPECT_TRUE(got.changed.equals(portable.changed))
              << got.changed.print() << " vs " << portable.changed.print();
          EXPECT_TRUE(got.copy == portable.copy);
          EXPECT_TRUE(got.heldKept);
        }
      }
}

}  // namespace
