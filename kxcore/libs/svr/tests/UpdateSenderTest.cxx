// The update sender against a stand-in connection and scheduler: when it
// asks for the update pass, and what it keeps of the viewer's requests.

#include "svr/UpdateSender.h"

#include <gtest/gtest.h>

#include <vector>

#include "StillDesktop.h"
#include "agent/SServer.h"
#include "io/Blacklist.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Timer.h"
#include "rfb/ConnClose.h"
#include "rfb/PixelFormat.h"
#include "svr/ConnRegistry.h"
#include "svr/CursorState.h"
#include "svr/InputRouter.h"
#include "svr/SConnServer.h"
#include "svr/SharedDesktop.h"

namespace {

plat::LogSrc testLog("UpdateSenderTest");

class NoServer : public agent::SServer {
 public:
  void setPixelBuffer(rfb::PixelBuffer*) override {}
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
};

// Counts what the sender says; the pass itself never runs, so nothing is
// ever written.
class CountingScheduler : public svr::SenderScheduler {
 public:
  void join(svr::UpdateSender& s) override { senders.push_back(&s); }
  void leave(svr::UpdateSender& s) override { std::erase(senders, &s); }
  void updateWanted() override { wanted++; }

  std::vector<svr::UpdateSender*> senders;
  int wanted = 0;
};

// A viewer of generation 3 on a 64x48 framebuffer; writing is allowed or
// held as the test says.
class FakeConn : public svr::UpdateSender::Conn {
 public:
  rfb::SMsgWriter& updateWriter() override { throw plat::Exception("nothing may be written"); }
  const rfb::PixelFormat& viewerFormat() const override { return pf; }
  int viewerGeneration() const override { return 3; }
  int viewerEncoding() const override { return 0; }
  bool viewerCopies() const override { return true; }
  const rfb::Rect& viewerFramebuffer() const override { return fb; }
  bool mayWrite() override { return writable; }
  bool viewing() const override { return true; }
  bool drawsCursor() const override { return false; }
  void encodingChanged() override {}
  void updateFailed(const plat::Exception&) override { failures++; }

  rfb::PixelFormat pf = rfb::PixelFormat::rgba32();
  rfb::Rect fb{0, 0, 64, 48};
  bool writable = true;
  int failures = 0;
};

struct NoReaper : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override { return false; }
};

struct Fixture {
  Fixture() : desktop("test", &still, server), input(&still), blacklist(testLog) {}

  svrtest::StillDesktop still{64, 48};
  NoServer server;
  NoReaper reaper;
  svr::ConnRegistry registry{&reaper};
  svr::SharedDesktop desktop;
  svr::InputRouter input;
  svr::CursorState cursor;
  CountingScheduler scheduler;
  io::Blacklist blacklist;
  svr::SConnServer context{.registry = registry,
                           .desktop = desktop,
                           .input = input,
                           .cursor = cursor,
                           .scheduler = scheduler,
                           .blacklist = blacklist,
                           .secTypes = nullptr,
                           .ciphers = nullptr,
                           .auth = nullptr};
  FakeConn conn;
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

// The requests of one read pass ask for one pass at most, and only when the
// connection may write; a held connection keeps the request for later.
TEST(UpdateSender, OnePassPerAnsweredRequests) {
  const struct {
    const char* name;
    bool writable;
    int requests;
    int wanted;
  } cases[] = {
      {"one request", true, 1, 1},
      {"three requests in one read", true, 3, 1},
      {"writing held", false, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.conn.writable = c.writable;
    svr::UpdateSender sender(f.context, f.conn);
    sender.framebufferSent();
    for (int i = 0; i < c.requests; i++)
      EXPECT_TRUE(sender.request(rfb::Rect(0, 0, 16, 16 + i), true, false));
    EXPECT_EQ(f.scheduler.wanted, 0);  // nothing before the read pass ends
    sender.answerRequests();
    EXPECT_EQ(f.scheduler.wanted, c.wanted);
    // Answered: without a new request nothing more is asked.
    sender.answerRequests();
    EXPECT_EQ(f.scheduler.wanted, c.wanted);
    EXPECT_TRUE(sender.wantsUpdate());
    EXPECT_EQ(sender.updateDue(), c.writable);
    // The pass of a held connection writes nothing.
    sender.writeDue();
    EXPECT_EQ(f.conn.failures, c.writable ? 1 : 0);
    EXPECT_EQ(f.scheduler.wanted, c.wanted);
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

}  // namespace
