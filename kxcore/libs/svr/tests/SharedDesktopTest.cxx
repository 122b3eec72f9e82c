#include "svr/SharedDesktop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "StillDesktop.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "svr/SServer.h"

namespace {

// What the desktop reports to: its buffer goes to the shared desktop, as
// the RFB server passes it on.
class BufferServer : public svr::SServer {
 public:
  void setPixelBuffer(rfb::PixelBuffer* pb) override { shared->setPixelBuffer(pb); }
  void setColourMapEntries(int, int) override {}
  void serverCutText(uint32_t, const char*) override {}
  void bell() override {}
  bool isUpdateWanted() override { return false; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  void addUpdate(const rfb::UpdateInfo&) override {}
  void setCursor(const rfb::Cursor*) override {}
  void setCursorPos(const plat::Point&) override {}
  void setName(const char*) override {}
  void localInputStarted() override {}
  void setBlankRegion(const rfb::Region&) override {}

  svr::SharedDesktop* shared = nullptr;  // not owned
};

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

// A large frozen copy made in pieces on several threads holds the desktop's
// pixels as they were.
TEST(SharedDesktop, FrozenCopyInPiecesHoldsTheDesktop) {
  svrtest::StillDesktop desktop(640, 480);
  int stride = 0;
  uint8_t* px = desktop.pb.getPixelsRW(desktop.pb.getRect(), &stride);
  for (size_t i = 0; i < size_t(640) * 480 * 4; i++)
    px[i] = uint8_t(i * 7 + i / 2560);
  BufferServer server;
  svr::SharedDesktop shared("test", &desktop, server);
  server.shared = &shared;
  int parts = 0;
  shared.setRunner([&parts](int n, const std::function<void(int)>& part) {
    parts = n;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
      threads.emplace_back([&part, i] { part(i); });
    for (std::thread& t : threads)
      t.join();
  });
  ASSERT_TRUE(shared.start());
  rfb::Region needed(rfb::Rect(0, 0, 640, 300));
  needed.assignUnion(rfb::Region(rfb::Rect(100, 300, 500, 480)));
  std::shared_ptr<rfb::ManagedPixelBuffer> copy = shared.frozen(needed);
  EXPECT_GT(parts, 1);
  for (const rfb::RgnRect& box : needed) {
    const rfb::Rect r(box);
    int s1 = 0, s2 = 0;
    const uint8_t* a = copy->getPixelsR(r, &s1);
    const uint8_t* b = desktop.pb.getPixelsR(r, &s2);
    for (int y = 0; y < r.height(); y++)
      ASSERT_EQ(std::memcmp(a + size_t(y) * s1 * 4, b + size_t(y) * s2 * 4, size_t(r.width()) * 4), 0)
          << "row " << r.tl.y + y;
  }
  shared.stop();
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
