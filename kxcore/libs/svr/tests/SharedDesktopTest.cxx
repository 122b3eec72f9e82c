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
