#include "AppLoopX11.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "ChildRun.h"
#include "Skip.h"
#include "XvfbDisplay.h"
#include "os/AppLoop.h"
#include "plat/Exception.h"
#include "tx/TXDisplayManager.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Ends the loop on the first property change of the root.
class ExitOnProperty : public tx::TXEventHandler {
 public:
  bool handleEvent(XEvent* ev) override {
    if (ev->type == PropertyNotify) os::AppLoop::exit(7);
    return false;
  }
};

// An event that Xlib read while it waited for a reply leaves the connection
// empty: the loop must dispatch it before it waits, or it waits for ever.
// The loop is process-wide, so it runs in a child; a hang ends it by alarm.
TEST(AppLoopX11, EventsXlibHoldsAreDispatchedBeforeTheWait) {
  zeltest::XvfbDisplay x;
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  const ForkedRun r = runForked({2}, [&] {
    alarm(10);
    setenv("DISPLAY", x.display().c_str(), 1);
    auto impl = std::make_unique<ui::AppLoopImpl>();
    tx::TXDisplayManager& dm = impl->displayManager();
    os::AppLoop loop(std::move(impl));
    ExitOnProperty handler;
    dm.selectRootEvents(&handler, true, PropertyChangeMask);
    Display* dpy = dm.display();
    const Atom atom = XInternAtom(dpy, "ZEL_APPLOOP_TEST", False);
    const unsigned char text[] = "x";
    XChangeProperty(dpy, dm.root(), atom, XA_STRING, 8, PropModeReplace, text, 1);
    // The PropertyNotify arrives ahead of XSync's reply: Xlib queues it.
    XSync(dpy, False);
    EXPECT_GT(XEventsQueued(dpy, QueuedAlready), 0);
    EXPECT_EQ(loop.run(), 7);
    dm.selectRootEvents(&handler, false, 0);
  });
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(AppLoopX11, AnUnopenableDisplayIsReportedByName) {
  const ForkedRun r = runForked({2}, [] {
    try {
      ui::AppLoopImpl impl(":1999");
      ADD_FAILURE() << "opened :1999";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "unable to open display \":1999\"");
    }
  });
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
