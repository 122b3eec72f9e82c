// The update sender of a generation-3 viewer in memory, driven through a
// stand-in for its connection and the real update pass: what it writes
// for the viewer's requests, and when it asks for the pass.

#include "svr/UpdateSender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemIo.h"
#include "BufferServer.h"
#include "StillDesktop.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "agent/SServer.h"
#include "io/Blacklist.h"
#include "FakeClock.h"
#include "io/FdSelectManager.h"
#include "io/LoopWorkers.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Timer.h"
#include "rfb/RectRecorder.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"
#include "rfb/SProto.h"
#include "rfbenc/encoderRegistry.h"
#include "svr/ConnRegistry.h"
#include "svr/CursorState.h"
#include "svr/InputRouter.h"
#include "svr/SConnServer.h"
#include "svr/SharedDesktop.h"
#include "svr/SharedEncodes.h"
#include "svr/UpdatePass.h"

namespace {

plat::LogSrc testLog("UpdateSenderTest");

using svrtest::BufferServer;

// The real pass, counting the senders' asks.
class CountingScheduler : public svr::SenderScheduler {
 public:
  CountingScheduler(svr::SharedDesktop& d, svr::CursorState& c, svr::SharedEncodes& s)
      : pass(d, c, s) {}
  void join(svr::UpdateSender& s) override {
    senders.push_back(&s);
    pass.join(s);
  }
  void leave(svr::UpdateSender& s) override {
    std::erase(senders, &s);
    pass.leave(s);
  }
  void updateWanted(svr::UpdateSender& s) override {
    wanted++;
    pass.updateWanted(s);
  }

  svr::UpdatePass pass;
  std::vector<svr::UpdateSender*> senders;
  int wanted = 0;
};

// The connection as the sender sees it: a viewer in the normal state whose
// writing the test allows or holds.
class FakeConn : public svr::UpdateSender::Conn {
 public:
  explicit FakeConn(rfb::SConnection& v) : viewer(v) {}
  rfb::SMsgWriter& updateWriter() override { return *viewer.proto()->writer(); }
  const rfb::PixelFormat& viewerFormat() const override { return viewer.clientPF; }
  int viewerGeneration() const override { return viewer.majorVersion; }
  int viewerEncoding() const override { return viewer.currentEncoding; }
  bool viewerCopies() const override { return viewer.supportsCopyRect; }
  const rfb::Rect& viewerFramebuffer() const override { return viewer.viewRect; }
  bool mayWrite() override { return writable && viewer.getState() == rfb::SConnection::kNormal; }
  bool viewing() const override { return true; }
  bool drawsCursor() const override { return false; }
  void encodingChanged() override {}
  void updateFailed(const plat::Exception& e) override { failures.push_back(e.message()); }

  rfb::SConnection& viewer;
  bool writable = true;
  std::vector<std::string> failures;
};

struct NoReaper : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override { return false; }
};

struct Fixture {
  Fixture() {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    server.shared = &desktop;
    EXPECT_TRUE(desktop.start());
    handshake(io, viewer);
  }

  int updatesWritten() { return updatesIn(io, viewer); }

  // A viewer in the normal state on v through io.
  static void handshake(rfbtest::MemIo& io, rfbtest::TestServerConn& v) {
    // Version 3.8, security type None, a shared ClientInit.
    v.attach(&io);
    for (const char* bytes : {"RFB 003.008\n", "\x01", "\x01"}) {
      io.feed(bytes);
      v.drive();
    }
    EXPECT_EQ(v.getState(), rfb::SConnection::kNormal);
    io.take();
  }

  // FramebufferUpdate messages in what viewer got through io, all of Raw
  // rectangles; anything else fails.
  static int updatesIn(rfbtest::MemIo& io, const rfb::SConnection& viewer) {
    const std::string out = io.take();
    const size_t bpp = size_t(viewer.clientPF.bpp / 8);
    auto u16 = [&](size_t at) { return size_t(uint8_t(out[at])) << 8 | uint8_t(out[at + 1]); };
    int updates = 0;
    size_t pos = 0;
    while (pos < out.size()) {
      if (out[pos] != 0 || pos + 4 > out.size()) {
        ADD_FAILURE() << "not an update at " << pos;
        break;
      }
      size_t rects = u16(pos + 2);
      pos += 4;
      for (; rects > 0 && pos + 12 <= out.size(); rects--)
        pos += 12 + u16(pos + 4) * u16(pos + 6) * bpp;
      updates++;
    }
    EXPECT_EQ(pos, out.size());
    return updates;
  }

  io::FdSelectManager loop{true};  // timers
  svrtest::StillDesktop still{64, 48};
  BufferServer server;
  NoReaper reaper;
  svr::ConnRegistry registry{&reaper};
  svr::SharedDesktop desktop{"test", &still, server};
  svr::InputRouter input{&still};
  svr::CursorState cursor;
  svr::SharedEncodes shared{[] {}};
  CountingScheduler scheduler{desktop, cursor, shared};
  io::Blacklist blacklist{testLog};
  svr::SConnServer context{.registry = registry,
                           .desktop = desktop,
                           .input = input,
                           .cursor = cursor,
                           .scheduler = scheduler,
                           .blacklist = blacklist,
                           .secTypes = nullptr,
                           .ciphers = nullptr,
                           .auth = nullptr};
  rfbtest::TestSecTypes secTypes{{1}};
  rfbtest::MemIo io;
  rfbtest::TestServerConn viewer{secTypes.manager()};
  FakeConn conn{viewer};
};

TEST(UpdateSender, JoinsItsSchedulerForItsLife) {
  Fixture f;
  {
    svr::UpdateSender a(f.context, f.conn);
    svr::UpdateSender b(f.context, f.conn);
    EXPECT_EQ(f.scheduler.senders, (std::vector<svr::UpdateSender*>{&a, &b}));
  }
  EXPECT_TRUE(f.scheduler.senders.empty());
}

// The requests of one read pass are answered by one update at most, in the
// pass the sender asks for; a connection whose writing is held gets none
// until the pass after it may write again.
TEST(UpdateSender, OneUpdatePerReadOfRequests) {
  const struct {
    const char* name;
    bool incremental;
    int requests;
    bool held;
    int updates;
  } cases[] = {
      {"a refresh", false, 1, false, 1},
      {"three refreshes read together", false, 3, false, 1},
      {"incremental with nothing changed", true, 1, false, 0},
      {"a refresh while writing is held", false, 2, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.conn.writable = !c.held;
    svr::UpdateSender sender(f.context, f.conn);
    sender.translatorOf().setPF(f.viewer.clientPF);
    sender.framebufferSent();
    if (c.incremental) {
      // The desktop's first comparison changes everything: the viewer has
      // it before the case begins.
      ASSERT_TRUE(sender.request(rfb::Rect(0, 0, 64, 48), false, false));
      sender.answerRequests();
      ASSERT_EQ(f.updatesWritten(), 1);
      f.scheduler.wanted = 0;
    }
    for (int i = 0; i < c.requests; i++)
      EXPECT_TRUE(sender.request(rfb::Rect(0, 0, 64, 40 + i), c.incremental, false));
    // Nothing before the read pass ends.
    EXPECT_EQ(f.scheduler.wanted, 0);
    sender.answerRequests();
    EXPECT_EQ(f.scheduler.wanted, c.held ? 0 : 1);
    EXPECT_EQ(f.updatesWritten(), c.updates);
    // Answered: without a new request nothing more is asked or written.
    sender.answerRequests();
    f.scheduler.pass.run();
    EXPECT_EQ(f.scheduler.wanted, c.held ? 0 : 1);
    EXPECT_EQ(f.updatesWritten(), 0);
    EXPECT_EQ(sender.wantsUpdate(), c.updates == 0);
    if (c.held) {
      f.conn.writable = true;
      f.scheduler.pass.run();
      EXPECT_EQ(f.updatesWritten(), 1);
    }
    EXPECT_TRUE(f.conn.failures.empty());
  }
}

// A viewer's own request runs the pass for it alone, but what that pass
// finds changed on the desktop goes to every viewer waiting for it.
TEST(UpdateSender, AChangeFoundInOneViewersPassReachesEveryViewer) {
  const struct {
    const char* name;
    bool changed;
    int updates;  // each viewer's
  } cases[] = {
      {"the desktop changed", true, 1},
      {"nothing changed", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    rfbtest::MemIo io2;
    rfbtest::TestServerConn viewer2{f.secTypes.manager()};
    Fixture::handshake(io2, viewer2);
    FakeConn conn2{viewer2};
    svr::UpdateSender a(f.context, f.conn), b(f.context, conn2);
    const rfb::Rect all(0, 0, 64, 48);
    for (svr::UpdateSender* s : {&a, &b}) {
      s->translatorOf().setPF(f.viewer.clientPF);
      s->framebufferSent();
      ASSERT_TRUE(s->request(all, false, false));
      s->answerRequests();
    }
    ASSERT_EQ(f.updatesWritten(), 1);
    ASSERT_EQ(Fixture::updatesIn(io2, viewer2), 1);
    // b waits for the next change.
    ASSERT_TRUE(b.request(all, true, false));
    b.answerRequests();
    ASSERT_EQ(Fixture::updatesIn(io2, viewer2), 0);
    if (c.changed) {
      f.still.pb.fillRect(rfb::Rect(8, 8, 24, 20), 0xffffff);
      f.desktop.addChanged(rfb::Region(rfb::Rect(8, 8, 24, 20)));
    }
    ASSERT_TRUE(a.request(all, true, false));
    a.answerRequests();
    EXPECT_EQ(f.updatesWritten(), c.updates);
    EXPECT_EQ(Fixture::updatesIn(io2, viewer2), c.updates);
    EXPECT_TRUE(f.conn.failures.empty());
    EXPECT_TRUE(conn2.failures.empty());
  }
}

TEST(UpdateSender, WithdrawnAndBadRequests) {
  Fixture f;
  svr::UpdateSender sender(f.context, f.conn);
  sender.framebufferSent();
  ASSERT_TRUE(sender.request(rfb::Rect(0, 0, 16, 16), true, false));
  EXPECT_FALSE(sender.request(rfb::Rect(0, 0, 16, 16), true, true));
  EXPECT_FALSE(sender.wantsUpdate());
  sender.answerRequests();
  EXPECT_EQ(f.scheduler.wanted, 0);
  // Outside the framebuffer, with nothing else asked for.
  try {
    sender.request(rfb::Rect(100, 100, 120, 120), true, false);
    ADD_FAILURE() << "no error";
  } catch (const rfb::ConnClose& e) {
    EXPECT_STREQ(e.type(), "BadFburRect");
  }
}

using SpareRecorders = zeltest::FakeClock;

// The spare recorders of a desktop that went still are let go, on the
// loop or, where the server has workers, on one of them (a full-screen
// recording's unmapping holds up the loop): either way none stays held.
TEST_F(SpareRecorders, AStillDesktopsSparesGo) {
  for (bool onWorkers : {false, true}) {
    SCOPED_TRACE(onWorkers ? "on a worker" : "on the loop");
    io::FdSelectManager loop(true);
    io::LoopWorkers workers(1);
    svr::SharedEncodes shared{[] {}};
    if (onWorkers) shared.setDropWorkers(&workers);
    std::weak_ptr<rfb::RectRecorder> kept;
    {
      std::shared_ptr<rfb::RectRecorder> r = shared.recorder(1 << 20, 12, 3);
      kept = r;
    }
    // Used within the keeping time: still there for the next change.
    advanceMs(500);
    loop.processEvents(0);
    ASSERT_FALSE(kept.expired());
    const rfb::RectRecorder* again = shared.recorder(1 << 20, 12, 3).get();
    EXPECT_EQ(again, kept.lock().get());
    advanceMs(500);
    loop.processEvents(0);
    ASSERT_FALSE(kept.expired());
    // Unused for the keeping time: gone.
    advanceMs(500);
    for (int i = 0; i < 200 && !kept.expired(); i++)
      loop.processEvents(10);
    EXPECT_TRUE(kept.expired());
  }
}

}  // namespace
