#include "svr/SharedDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BufferServer.h"
#include "StillDesktop.h"
#include "agent/SServer.h"
#include "io/FdSelectManager.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"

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

bool sameArea(const rfb::Region& a, const rfb::Region& b) {
  return a.subtract(b).isEmpty() && b.subtract(a).isEmpty();
}

// A frame buffer whose reads off its owner's thread can be held at their
// first read, and checked: every read sees each painted area whole.
class WatchedBuffer : public rfb::ManagedPixelBuffer {
 public:
  WatchedBuffer(int w, int h)
      : rfb::ManagedPixelBuffer(rfb::PixelFormat::native24(), rfb::Rect(0, 0, w, h)) {}
  const uint8_t* getPixelsR(const rfb::Rect& r, int* stride) override {
    if (std::this_thread::get_id() != owner) {
      std::unique_lock<std::mutex> lock(mutex);
      if (holdNext) {
        holdNext = false;
        entered = true;
        wake.notify_all();
        wake.wait(lock, [this] { return !holding; });
      }
      if (uniform && !isUniform()) torn++;
    }
    return rfb::ManagedPixelBuffer::getPixelsR(r, stride);
  }
  bool isUniform() {
    int s = 0;
    const uint8_t* p = getPixelsRW(getRect(), &s);
    for (int y = 0; y < height(); y++)
      for (int x = 0; x < width() * 4; x++)
        if (p[size_t(y) * size_t(s) * 4 + size_t(x)] != p[0]) return false;
    return true;
  }

  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable wake;
  bool holdNext = false, holding = false, entered = false;
  bool uniform = false;  // every paint covers the whole frame
  std::atomic<int> torn{0};
};

struct WatchedDesktop : svrtest::StillDesktop {
  WatchedDesktop() : StillDesktop(1, 1) {}
  void start(agent::SServer* server) override { server->setPixelBuffer(&watched); }
  WatchedBuffer watched{64, 48};
};

struct EarlyDesktop {
  EarlyDesktop() { server.shared = &shared; }
  ~EarlyDesktop() { shared.stop(); }
  bool start() {
    if (!shared.start()) return false;
    px = desktop.watched.getPixelsRW(all, &stride);
    // The buffer's memory comes as the allocator gives it.
    draw(0, all);
    shared.compare();
    return true;
  }
  // A drawing operation: stops the comparison first, as X does.
  void draw(uint8_t v, const rfb::Rect& r) {
    shared.settle(true);
    for (int y = r.tl.y; y < r.br.y; y++)
      std::memset(px + (size_t(y) * size_t(stride) + size_t(r.tl.x)) * 4, v,
                  size_t(r.width()) * 4);
  }
  // now: compared at once, on this thread.
  bool begin(const rfb::Rect& r, bool now = false) {
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(r);
    return now ? shared.compareNow(ui) : shared.beginCompare(ui);
  }

  WatchedDesktop desktop;
  BufferServer server;
  svr::SharedDesktop shared{"test", &desktop, server};
  const rfb::Rect all = desktop.watched.getRect();
  int stride = 0;
  uint8_t* px = nullptr;
};

// A drawing thread that hands its changes over to be compared while it
// goes on must not write pixels the comparison still reads: settle, which
// it calls before every write, returns only once the comparison ended.
TEST(SharedDesktop, ADrawWaitsForTheComparisonUnderWay) {
  EarlyDesktop d;
  ASSERT_TRUE(d.start());
  WatchedBuffer& fb = d.desktop.watched;
  {
    std::lock_guard<std::mutex> lock(fb.mutex);
    fb.holdNext = fb.holding = true;
  }
  d.draw(1, d.all);
  ASSERT_TRUE(d.begin(d.all));
  EXPECT_TRUE(d.shared.comparing());
  {
    // Under way: a comparison not yet started would be taken back.
    std::unique_lock<std::mutex> lock(fb.mutex);
    fb.wake.wait(lock, [&] { return fb.entered; });
  }
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::unique_lock<std::mutex> lock(fb.mutex, std::defer_lock);
    // Long enough that a draw that did not wait would be seen writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    lock.lock();
    fb.holding = false;
    fb.wake.notify_all();
  });
  d.draw(2, rfb::Rect(0, 0, 16, 16));
  EXPECT_TRUE(released);
  EXPECT_FALSE(d.shared.comparing());
  releaser.join();
  // The comparison saw the first draw whole and nothing of the second,
  // which comes with the next comparison.
  d.shared.addChanged(rfb::Region(rfb::Rect(0, 0, 16, 16)));
  const rfb::UpdateInfo ui = d.shared.compare();
  EXPECT_TRUE(sameArea(ui.changed, rfb::Region(d.all)));
  EXPECT_EQ(fb.torn, 0);
}

// Draws after every comparison began, each over the whole frame: no read
// of a comparison sees one half drawn (and, under the thread sanitizer, no
// write races a read).
TEST(SharedDesktop, AComparisonNeverSeesAHalfDrawnOperation) {
  EarlyDesktop d;
  ASSERT_TRUE(d.start());
  d.desktop.watched.uniform = true;
  int begun = 0;
  // Held by a reader at times, as encoders hold it: the comparison then
  // writes a fresh copy, also when it is stopped.
  std::shared_ptr<rfb::ManagedPixelBuffer> reader;
  for (int i = 0; i < 400; i++) {
    d.draw(uint8_t(i % 7 + 1), d.all);
    begun += d.begin(d.all);
    if (i % 5 == 4) {
      d.shared.compare();
      reader = i % 10 == 4 ? d.shared.frozen(rfb::Region(d.all)) : nullptr;
    }
  }
  reader.reset();
  d.shared.compare();
  EXPECT_EQ(begun, 400);
  EXPECT_EQ(d.desktop.watched.torn, 0);
  // Taken back or compared, every draw reached the copy viewers were sent.
  std::vector<uint8_t> sent(size_t(d.all.area()) * 4);
  d.shared.copySent(sent.data(), d.all);
  EXPECT_EQ(std::memcmp(sent.data(), d.px, sent.size()), 0);
}

// What a comparison under way, or one done at once, found comes with the
// next compare(), with what was gathered since: as the two had been
// compared in turn. A copy after them moves the early changes' pixels too.
struct EarlyCase {
  const char* name;
  bool paintFirst;            // the early area really changes
  rfb::Rect later;            // changed since; empty: nothing
  bool copyLater;             // later is the destination of a copy by 0,+16
  rfb::Region expectChanged;  // of the whole update
  rfb::Region expectCopied;
};

TEST(SharedDesktop, AnEarlyComparisonComesWithTheNextUpdate) {
  const rfb::Rect early(0, 0, 32, 16), below(0, 16, 32, 32), right(32, 0, 64, 16);
  const EarlyCase cases[] = {
      {"alone", true, rfb::Rect(), false, rfb::Region(early), rfb::Region()},
      {"nothing really changed", false, rfb::Rect(), false, rfb::Region(), rfb::Region()},
      {"with a later change", true, right, false, rfb::Region(early).unite(rfb::Region(right)),
       rfb::Region()},
      // The copy moves the early change's pixels: its destination is
      // changed as well, never a copy of pixels the viewer does not have.
      {"with a later copy of it", true, below, true,
       rfb::Region(early).unite(rfb::Region(below)), rfb::Region()},
  };
  for (bool now : {false, true})
    for (const EarlyCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (now ? ", at once" : ", on the comparison thread"));
      EarlyDesktop d;
      ASSERT_TRUE(d.start());
      if (c.paintFirst) d.draw(9, early);
      ASSERT_TRUE(d.begin(early, now));
      // Changes gathered since go early with the next; a copy does not.
      if (!c.later.isEmpty()) {
        d.draw(c.copyLater ? 9 : 5, c.later);
        if (c.copyLater) {
          rfb::UpdateInfo copy;
          copy.copied = rfb::Region(c.later);
          copy.copyDelta = plat::Point(0, 16);
          d.shared.addUpdate(copy);
        } else {
          d.shared.addChanged(rfb::Region(c.later));
        }
        EXPECT_EQ(d.begin(early, now), !c.copyLater);
      }
      const rfb::UpdateInfo ui = d.shared.compare();
      EXPECT_TRUE(sameArea(ui.changed, c.expectChanged)) << ui.changed.print();
      EXPECT_TRUE(sameArea(ui.copied, c.expectCopied)) << ui.copied.print();
      EXPECT_TRUE(d.shared.compare().changed.isEmpty());
    }
}

// A comparison begun with work to follow (the update pass) hands that work
// to the loop once it ended, so that the loop does not wait for it; a
// compare() before then took its result with it, and the work is done.
TEST(SharedDesktop, WorkAfterAnEarlyComparisonRunsOnTheLoopOnceItEnded) {
  enum class Then { kLoop, kCompareFirst, kDrawMeanwhile, kBegunAgain, kStopped };
  const struct {
    const char* name;
    Then then;
    bool runs;
  } cases[] = {
      {"on the loop", Then::kLoop, true},
      {"a pass compared first", Then::kCompareFirst, false},
      {"a draw stopped it", Then::kDrawMeanwhile, true},
      {"another begun between draws", Then::kBegunAgain, true},
      {"the desktop stopped", Then::kStopped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::FdSelectManager loop(true);
    EarlyDesktop d;
    ASSERT_TRUE(d.start());
    const rfb::Rect early(0, 0, 32, 16), later(32, 0, 64, 16);
    d.draw(3, early);
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(early);
    int ran = 0;
    rfb::UpdateInfo found;
    ASSERT_TRUE(d.shared.beginCompare(ui, [&] {
      ran++;
      found = d.shared.compare();
    }));
    rfb::Region expected(early);
    if (c.then == Then::kCompareFirst) {
      EXPECT_TRUE(sameArea(d.shared.compare().changed, expected));
    } else if (c.then == Then::kDrawMeanwhile) {
      d.draw(4, later);
      d.shared.addChanged(rfb::Region(later));
      expected.assignUnion(rfb::Region(later));
    } else if (c.then == Then::kBegunAgain) {
      d.draw(4, later);
      EXPECT_TRUE(d.begin(later));
      expected.assignUnion(rfb::Region(later));
    } else if (c.then == Then::kStopped) {
      d.shared.stop();
    }
    // The comparison thread's kick, however slow the machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.runs && ran == 0 && std::chrono::steady_clock::now() < until)
      loop.processEvents(10);
    for (int i = 0; i < 5; i++)
      loop.processEvents(1);
    EXPECT_EQ(ran, c.runs ? 1 : 0);
    if (c.runs) {
      EXPECT_TRUE(sameArea(found.changed, expected)) << found.changed.print();
    }
  }
}

}  // namespace
