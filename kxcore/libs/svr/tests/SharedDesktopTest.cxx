#include "svr/SharedDesktop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BufferServer.h"
#include "StillDesktop.h"
#include "agent/SServer.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"

namespace {

using svrtest::BufferServer;

// A black desktop, started and compared once, whose pixels a test paints.
struct PaintedDesktop {
  static constexpr int kW = 64, kH = 48;
  PaintedDesktop() { server.shared = &shared; }
  ~PaintedDesktop() { shared.stop(); }
  bool start() {
    if (!shared.start()) return false;
    px = desktop.pb.getPixelsRW(all, &stride);
    paint(0, all);
    shared.compare();
    return true;
  }
  void paint(uint8_t v, const rfb::Rect& r) {
    for (int y = r.tl.y; y < r.br.y; y++)
      std::memset(px + (size_t(y) * size_t(stride) + size_t(r.tl.x)) * 4, v,
                  size_t(r.width()) * 4);
    shared.addChanged(rfb::Region(r));
  }

  svrtest::StillDesktop desktop{kW, kH};
  BufferServer server;
  svr::SharedDesktop shared{"test", &desktop, server};
  const rfb::Rect all = desktop.pb.getRect();
  int stride = 0;
  uint8_t* px = nullptr;
};

uint8_t pixelAt(rfb::PixelBuffer& pb, int x, int y) {
  int s = 0;
  return pb.getPixelsR(rfb::Rect(x, y, x + 1, y + 1), &s)[0];
}

// The copy for the worker threads is a whole frame buffer: once the last
// viewer is gone and the desktop stops, it must not stay behind.
TEST(SharedDesktop, StopGivesBackTheFrozenCopy) {
  svrtest::StillDesktop desktop(64, 48);
  BufferServer server;
  svr::SharedDesktop shared("test", &desktop, server);
  server.shared = &shared;
  const rfb::Region all(desktop.pb.getRect());
  ASSERT_TRUE(shared.start());
  std::weak_ptr<rfb::ManagedPixelBuffer> first = shared.frozen(all);
  // Kept while the desktop runs, for the next viewer's update.
  EXPECT_FALSE(first.expired());
  shared.stop();
  EXPECT_TRUE(first.expired());

  // After a new start the copy is made afresh, with the desktop's pixels.
  int stride = 0;
  std::memset(desktop.pb.getPixelsRW(desktop.pb.getRect(), &stride), 0x5a,
              size_t(64) * 48 * 4);
  ASSERT_TRUE(shared.start());
  std::shared_ptr<rfb::ManagedPixelBuffer> again = shared.frozen(all);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->getRect(), desktop.pb.getRect());
  EXPECT_EQ(std::memcmp(again->getPixelsR(again->getRect(), &stride), desktop.pb.getData(),
                        size_t(64) * 48 * 4),
            0);
  shared.stop();
}

// A large change compared needs no copy of its own: the compared copy
// holds its pixels. A reader keeps exactly those pixels while later changes
// are compared, and small changes, or changes gathered since the last
// comparison, still get a copy taken from the buffer.
TEST(SharedDesktop, LargeChangesReadTheComparedCopy) {
  PaintedDesktop d;
  ASSERT_TRUE(d.start());
  constexpr int kW = PaintedDesktop::kW, kH = PaintedDesktop::kH;
  svr::SharedDesktop& shared = d.shared;
  const rfb::Rect all = d.all;
  auto paint = [&](uint8_t v, const rfb::Rect& r) { d.paint(v, r); };

  const rfb::Rect half(0, 0, kW, kH / 2);
  paint(0x11, half);
  EXPECT_FALSE(shared.compare().changed.isEmpty());
  std::shared_ptr<rfb::ManagedPixelBuffer> first = shared.frozen(rfb::Region(half));
  ASSERT_TRUE(first);
  EXPECT_EQ(pixelAt(*first, 5, 5), 0x11);
  // Every reader of the pass shares it.
  EXPECT_EQ(shared.frozen(rfb::Region(half)), first);

  // The next pass changes the pixels under the reader: it keeps its own.
  paint(0x22, all);
  EXPECT_FALSE(shared.compare().changed.isEmpty());
  EXPECT_EQ(pixelAt(*first, 5, 5), 0x11);
  EXPECT_EQ(pixelAt(*first, 5, kH - 5), 0);
  std::shared_ptr<rfb::ManagedPixelBuffer> second = shared.frozen(rfb::Region(all));
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(pixelAt(*second, 5, 5), 0x22);
  EXPECT_EQ(pixelAt(*second, 5, kH - 5), 0x22);
  second.reset();
  first.reset();

  // Changed since the comparison: read from the buffer.
  paint(0x33, all);
  EXPECT_EQ(pixelAt(*shared.frozen(rfb::Region(all)), 5, 5), 0x33);
  // Compared, but small: a copy of the change alone.
  shared.compare();
  const rfb::Rect small(0, 0, 8, 8);
  paint(0x44, small);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> third = shared.frozen(rfb::Region(small));
  EXPECT_EQ(pixelAt(*third, 1, 1), 0x44);
  paint(0x55, small);
  shared.compare();
  EXPECT_EQ(pixelAt(*third, 1, 1), 0x44);
  third.reset();
  shared.stop();
}

// The compared copy that readers held when it had to change comes back,
// once they let it go, as the memory of the next such copy: no fresh frame
// of pages per change while encodes keep reading.
TEST(SharedDesktop, AComparedCopyThatReadersLetGoIsReusedForTheNext) {
  PaintedDesktop d;
  ASSERT_TRUE(d.start());
  constexpr int kW = PaintedDesktop::kW, kH = PaintedDesktop::kH;
  svr::SharedDesktop& shared = d.shared;
  const rfb::Rect all = d.all;
  auto paint = [&](uint8_t v) { d.paint(v, all); };

  paint(0x11);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> first = shared.frozen(rfb::Region(all));
  const std::weak_ptr<rfb::ManagedPixelBuffer> firstKept = first;
  paint(0x22);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> second = shared.frozen(rfb::Region(all));
  ASSERT_NE(second, first);
  first.reset();
  EXPECT_FALSE(firstKept.expired());

  paint(0x33);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> third = shared.frozen(rfb::Region(all));
  EXPECT_EQ(third, firstKept.lock());
  EXPECT_EQ(pixelAt(*third, 5, 5), 0x33);
  EXPECT_EQ(pixelAt(*third, kW - 1, kH - 1), 0x33);
  EXPECT_EQ(pixelAt(*second, 5, 5), 0x22);
  third.reset();
  second.reset();
  shared.stop();
}

// Readers slower than the changes hold several compared copies at once:
// the first they let go is the memory of the next, though younger ones are
// still read.
TEST(SharedDesktop, OfComparedCopiesReadAtOnceTheFirstLetGoIsReused) {
  PaintedDesktop d;
  ASSERT_TRUE(d.start());
  svr::SharedDesktop& shared = d.shared;
  const rfb::Rect all = d.all;
  auto paint = [&](uint8_t v) { d.paint(v, all); };

  paint(0x11);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> first = shared.frozen(rfb::Region(all));
  const std::weak_ptr<rfb::ManagedPixelBuffer> firstKept = first;
  paint(0x22);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> second = shared.frozen(rfb::Region(all));
  paint(0x33);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> third = shared.frozen(rfb::Region(all));
  ASSERT_NE(third, second);
  ASSERT_NE(third, first);
  first.reset();
  EXPECT_FALSE(firstKept.expired());

  paint(0x44);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> fourth = shared.frozen(rfb::Region(all));
  EXPECT_EQ(fourth, firstKept.lock());
  EXPECT_EQ(pixelAt(*fourth, 5, 5), 0x44);
  EXPECT_EQ(pixelAt(*second, 5, 5), 0x22);
  EXPECT_EQ(pixelAt(*third, 5, 5), 0x33);
  fourth.reset();
  third.reset();
  second.reset();
  shared.stop();
}

// The same for the copy a small change gets: the copy readers held when the
// next change came is the memory of the one after, once they let it go.
TEST(SharedDesktop, AFrozenCopyThatReadersLetGoIsReusedForTheNext) {
  PaintedDesktop d;
  ASSERT_TRUE(d.start());
  svr::SharedDesktop& shared = d.shared;
  const rfb::Rect small(0, 0, 8, 8);
  auto paint = [&](uint8_t v) { d.paint(v, small); };

  paint(0x11);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> first = shared.frozen(rfb::Region(small));
  const std::weak_ptr<rfb::ManagedPixelBuffer> firstKept = first;
  paint(0x22);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> second = shared.frozen(rfb::Region(small));
  ASSERT_NE(second, first);
  EXPECT_EQ(pixelAt(*first, 1, 1), 0x11);
  first.reset();
  EXPECT_FALSE(firstKept.expired());

  paint(0x33);
  shared.compare();
  std::shared_ptr<rfb::ManagedPixelBuffer> third = shared.frozen(rfb::Region(small));
  EXPECT_EQ(third, firstKept.lock());
  EXPECT_EQ(pixelAt(*third, 1, 1), 0x33);
  EXPECT_EQ(pixelAt(*second, 1, 1), 0x22);
  third.reset();
  second.reset();
  shared.stop();
  EXPECT_TRUE(firstKept.expired());
}

// Viewers that may not view are sent a black buffer of the desktop's size
// instead of its pixels.
TEST(SharedDesktop, ViewersThatMayNotViewGetBlack) {
  svrtest::StillDesktop desktop(32, 16);
  int stride = 0;
  std::memset(desktop.pb.getPixelsRW(desktop.pb.getRect(), &stride), 0x77, size_t(32) * 16 * 4);
  BufferServer server;
  svr::SharedDesktop shared("test", &desktop, server);
  server.shared = &shared;
  EXPECT_EQ(shared.updateSource(false), nullptr);  // no buffer before the start
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(shared.start());
    EXPECT_EQ(shared.updateSource(true), &desktop.pb);
    rfb::PixelBuffer* black = shared.updateSource(false);
    ASSERT_NE(black, nullptr);
    ASSERT_NE(black, &desktop.pb);
    EXPECT_EQ(black->getRect(), desktop.pb.getRect());
    const uint8_t* p = black->getPixelsR(black->getRect(), &stride);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 32 * 4; x++)
        ASSERT_EQ(p[size_t(y) * size_t(stride) * 4 + size_t(x)], 0) << x << "," << y;
    shared.stop();
  }
}

}  // namespace
