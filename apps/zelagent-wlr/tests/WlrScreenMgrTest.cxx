// The screencopy state against the tests' own compositor, for what sway
// never sends: a buffer format no pixel format matches, and frames stored
// upside down.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "ScopedEnv.h"
#include "WaylandMgr.h"
#include "WlrScreenMgr.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/unix/SharedMem.h"
#include "support/FakeCompositor.h"

namespace {

struct NoClipboard : wlr::WlrClipboardMgr::Callback {
  void clipboardText(const char*, int) override {}
};
struct Losses : wlr::WaylandMgr::Callback {
  void compositorLost(const char*) override { count++; }
  int count = 0;
};

class OnFakeCompositor {
 public:
  explicit OnFakeCompositor(const zeltest::FakeCompositor& fake)
      : runtime_("XDG_RUNTIME_DIR", fake.runtimeDir().c_str()),
        display_("WAYLAND_DISPLAY", fake.display().c_str()) {
    // Segment names and their record folder carry the program's name.
    os::setAppInfo("zelagent-wlr_tests", "Kovalt", "zelagent-wlr_tests", nullptr, nullptr);
  }
  std::unique_ptr<wlr::WaylandMgr> connect() {
    return std::make_unique<wlr::WaylandMgr>(loop_, &losses, &clipboard_);
  }
  // Runs the loop once, which reads what the compositor sent.
  void pump() { loop_.processEvents(10); }
  Losses losses;

 private:
  zeltest::ScopedEnv runtime_, display_;
  io::FdSelectManager loop_{true};
  NoClipboard clipboard_;
};

// Every frame the agent asked for is gone on the compositor's side: it
// counts them on its own thread as it reads the client's requests or its
// going, so the count is waited for (up to 5 s).
bool allFramesDestroyed(const zeltest::FakeCompositor& fake) {
  for (int i = 0; i < 500 && fake.framesDestroyed() != fake.framesCreated(); i++)
    usleep(10000);
  return fake.framesDestroyed() == fake.framesCreated();
}

constexpr uint32_t kRg16 = 0x36314752;  // "RG16", 16-bit: no pixel format

// The compositor describes a buffer the agent cannot read: each capture
// fails, and its frame goes at once instead of waiting for a copy that
// never comes.
TEST(WlrScreenMgr, FramesOfAnUnknownFormatAreNotLeftInFlight) {
  zeltest::FakeCompositorOptions options;
  options.format = kRg16;
  zeltest::FakeCompositor fake(options);
  ASSERT_TRUE(fake.ok());
  OnFakeCompositor on(fake);
  std::unique_ptr<wlr::WaylandMgr> wayland = on.connect();
  wlr::WlrScreenMgr* screen = wayland->screen();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->segment()) << "a segment for a format nobody reads";
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    try {
      screen->capture(wayland->output(), 0);
      ADD_FAILURE() << "no failure";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "unknown pixel format");
    }
    EXPECT_EQ(screen->framesInFlight(), 0u);
  }
  wayland->flush();
  wayland.reset();
  EXPECT_EQ(fake.copies(), 0);
  EXPECT_EQ(fake.framesCreated(), 6);  // the first frame and five more
  EXPECT_TRUE(allFramesDestroyed(fake)) << fake.framesDestroyed() << " of " << fake.framesCreated();
}

// An output that never gets its frames copied: the agent stops asking
// once a few frames wait, instead of adding one at every poll.
TEST(WlrScreenMgr, UnansweredFramesAreBounded) {
  zeltest::FakeCompositorOptions options;
  options.neverCopy = true;
  zeltest::FakeCompositor fake(options);
  ASSERT_TRUE(fake.ok());
  OnFakeCompositor on(fake);
  std::unique_ptr<wlr::WaylandMgr> wayland = on.connect();
  wlr::WlrScreenMgr* screen = wayland->screen();
  ASSERT_TRUE(screen && screen->segment());
  for (int i = 0; i < 20; i++) {
    try {
      screen->capture(wayland->output(), 0);
    } catch (plat::Exception&) {
    }
  }
  EXPECT_EQ(screen->framesInFlight(), wlr::WlrScreenMgr::kMaxFramesInFlight);
  wayland->flush();
  EXPECT_EQ(fake.framesCreated(), int(wlr::WlrScreenMgr::kMaxFramesInFlight));
  wayland.reset();
  EXPECT_TRUE(allFramesDestroyed(fake)) << fake.framesDestroyed() << " of " << fake.framesCreated();
}

// A frame flagged y-inverted holds the bottom row first: the agent turns
// it upright before anyone reads it.
TEST(WlrScreenMgr, UpsideDownFramesAreTurnedUpright) {
  for (bool yInvert : {false, true}) {
    SCOPED_TRACE(yInvert);
    zeltest::FakeCompositorOptions options;
    options.yInvert = yInvert;
    options.width = 40;
    options.height = 30;
    zeltest::FakeCompositor fake(options);
    ASSERT_TRUE(fake.ok());
    OnFakeCompositor on(fake);
    std::unique_ptr<wlr::WaylandMgr> wayland = on.connect();
    wlr::WlrScreenMgr* screen = wayland->screen();
    ASSERT_TRUE(screen && screen->segment());
    screen->capture(wayland->output());
    EXPECT_EQ(screen->yInverted(), yInvert);
    EXPECT_EQ(screen->frameRect(), rfb::Rect(0, 0, 40, 30));
    const uint8_t* data = screen->segment()->data();
    for (uint32_t row = 0; row < 30; row++)
      EXPECT_EQ(data[row * 160 + 7], uint8_t(row)) << "row " << row;
    EXPECT_EQ(screen->framesInFlight(), 0u);
  }
}

// The compositor withdraws a global: every compositor object goes, and the
// agent is told, so that it ends and a new agent binds what is there then.
TEST(WaylandMgr, ARemovedGlobalReleasesEverythingAndIsReported) {
  zeltest::FakeCompositor fake({});
  ASSERT_TRUE(fake.ok());
  OnFakeCompositor on(fake);
  std::unique_ptr<wlr::WaylandMgr> wayland = on.connect();
  ASSERT_TRUE(wayland->screen() && wayland->output());
  fake.removeOutput();
  for (int i = 0; i < 500 && on.losses.count == 0; i++) {
    wayland->flush();
    on.pump();
  }
  EXPECT_EQ(on.losses.count, 1);
  EXPECT_FALSE(wayland->output());
  EXPECT_FALSE(wayland->screen());
  EXPECT_TRUE(wayland->lost());
  wayland.reset();
  EXPECT_TRUE(allFramesDestroyed(fake)) << fake.framesDestroyed() << " of " << fake.framesCreated();
}

}  // namespace
