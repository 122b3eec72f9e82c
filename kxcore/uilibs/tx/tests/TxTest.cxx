// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Skip.h"
#include "XvfbDisplay.h"
#include "io/FdSelectManager.h"
#include "plat/DynFn.h"
#include "tx/ErrorCatcher.h"
#include "tx/TXDisplayManager.h"
#include "tx/XExtensions.h"
#include "tx/impl/BoundQuery.h"

namespace {

// One X server for the suite, on a display it picks itself.
zeltest::XvfbDisplay* startXServer() {
  return new zeltest::XvfbDisplay(
      zeltest::XServerCommand{{XZEL_CORE, "-nolisten", "tcp", "StartUI=0"}});
}

class TxTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = startXServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->display().empty()) GTEST_SKIP();
    dm_ = std::make_unique<tx::TXDisplayManager>(fdm_, server_->display().c_str());
    other_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (other_) XCloseDisplay(other_);
  }
  bool serverMissing() { return server_->display().empty(); }

  // Runs the loop as an agent does until done says so; false after 10 s.
  // loopOnly: only the descriptor loop, so what arrives has come through the
  // display's watched connection.
  bool runUntil(const std::function<bool()>& done, bool loopOnly = false) {
    for (int i = 0; i < 100 && !done(); i++) {
      if (!loopOnly) dm_->processPendingEvents();
      if (done()) break;
      fdm_.processEvents(100);
    }
    return done();
  }

  static zeltest::XvfbDisplay* server_;
  io::FdSelectManager fdm_{true};
  std::unique_ptr<tx::TXDisplayManager> dm_;
  Display* other_ = nullptr;  // another client, whose actions the display hears of
};

zeltest::XvfbDisplay* TxTest::server_ = nullptr;

#define NEED_SERVER() \
  if (serverMissing()) ZEL_SKIP_MISSING() << "Xzel-core did not start"

struct Recorder : tx::TXEventHandler {
  std::vector<XEvent> events;
  bool handleEvent(XEvent* ev) override {
    events.push_back(*ev);
    return false;
  }
  bool got(int type) const {
    for (const XEvent& e : events)
      if (e.type == type) return true;
    return false;
  }
};

TEST_F(TxTest, AnotherClientsActionOnTheRootReachesTheRootHandlerThroughTheLoop) {
  NEED_SERVER();
  struct Case {
    const char* name;
    long mask;
    std::function<void(Display*)> act;
    int expected;
  } cases[] = {
      {"property change", PropertyChangeMask,
       [](Display* d) {
         unsigned char v = 1;
         XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "ZEL_TX_TEST", False), XA_INTEGER,
                         8, PropModeReplace, &v, 1);
       },
       PropertyNotify},
      {"window created", SubstructureNotifyMask,
       [](Display* d) { XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0); },
       CreateNotify},
      {"window mapped", SubstructureNotifyMask,
       [](Display* d) {
         XMapWindow(d, XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0));
       },
       MapNotify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    dm_->selectRootEvents(&r, true, c.mask);
    XSync(dm_->display(), False);
    c.act(other_);
    XFlush(other_);
    EXPECT_TRUE(runUntil([&] { return r.got(c.expected); }, true));
    dm_->selectRootEvents(&r, false, 0);
  }
}

TEST_F(TxTest, GlobalHandlersHearEveryEventAndStopWhenRemoved) {
  NEED_SERVER();
  Display* d = dm_->display();
  Recorder global;
  dm_->addGlobalHandler(&global);
  Window w = XCreateSimpleWindow(d, dm_->root(), 0, 0, 20, 20, 0, 0, 0);
  XSelectInput(d, w, StructureNotifyMask | ExposureMask);
  XMapWindow(d, w);
  XFlush(d);
  EXPECT_TRUE(runUntil([&] { return global.got(MapNotify); }));
  XResizeWindow(d, w, 40, 30);
  XFlush(d);
  ASSERT_TRUE(runUntil([&] { return global.got(ConfigureNotify); }));
  for (const XEvent& e : global.events)
    if (e.type == ConfigureNotify) {
      EXPECT_EQ(e.xconfigure.width, 40);
      EXPECT_EQ(e.xconfigure.height, 30);
    }

  dm_->removeGlobalHandler(&global);
  global.events.clear();
  Recorder after;
  dm_->addGlobalHandler(&after);
  XResizeWindow(d, w, 50, 50);
  XFlush(d);
  EXPECT_TRUE(runUntil([&] { return after.got(ConfigureNotify); }));
  EXPECT_TRUE(global.events.empty());
  dm_->removeGlobalHandler(&after);
}

TEST_F(TxTest, RootSelectsTheUnionOfItsHandlersMasks) {
  NEED_SERVER();
  auto selected = [&] {
    XWindowAttributes a;
    XGetWindowAttributes(dm_->display(), dm_->root(), &a);
    return a.your_event_mask;
  };
  // What the toolkit's own root handlers select.
  long own = selected();
  Recorder a, b;
  dm_->selectRootEvents(&a, true, StructureNotifyMask);
  dm_->selectRootEvents(&b, true, SubstructureNotifyMask);
  EXPECT_EQ(selected(), own | StructureNotifyMask | SubstructureNotifyMask);
  dm_->selectRootEvents(&a, false, 0);
  EXPECT_EQ(selected(), own | SubstructureNotifyMask);
  dm_->selectRootEvents(&b, false, 0);
  EXPECT_EQ(selected(), own);
}

TEST_F(TxTest, AnUnopenableDisplayIsReportedByName) {
  NEED_SERVER();
  io::FdSelectManager fdm(true);
  try {
    tx::TXDisplayManager bad(fdm, ":9876");
    FAIL() << "opened :9876";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "unable to open display \":9876\"");
  }
}

TEST_F(TxTest, ErrorsOfBadRequestsAreCaughtAndReported) {
  NEED_SERVER();
  Display* d = dm_->display();
  struct Case {
    const char* name;
    std::function<void(Display*)> request;
    int code;
    const char* text;
  } cases[] = {
      {"map", [](Display* d) { XMapWindow(d, 0x1); }, BadWindow,
       "map: BadWindow (invalid Window parameter) (3)"},
      {"free pixmap", [](Display* d) { XFreePixmap(d, 0x1); }, BadPixmap,
       "free pixmap: BadPixmap (invalid Pixmap parameter) (4)"},
      {"get atom name", [](Display* d) { XFree(XGetAtomName(d, 0x7fffffff)); }, BadAtom,
       "get atom name: BadAtom (invalid Atom parameter) (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx::ErrorCatcher catcher(d);
    c.request(d);
    try {
      catcher.check(c.name);
      FAIL() << "no error";
    } catch (const tx::XErrorException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_STREQ(e.type(), "XError");
      EXPECT_STREQ(e.str(), c.text);
    }
    // The connection is still usable.
    EXPECT_NE(XInternAtom(d, "WM_NAME", True), 0u);
  }
}

TEST_F(TxTest, TheInnermostCatcherTakesTheError) {
  NEED_SERVER();
  Display* d = dm_->display();
  tx::ErrorCatcher outer(d);
  {
    tx::ErrorCatcher inner(d);
    XMapWindow(d, 0x1);
    XSync(d, False);
    EXPECT_EQ(inner.lastError(), BadWindow);
  }
  EXPECT_EQ(outer.lastError(), 0);
  EXPECT_NO_THROW(outer.check("outer"));
}

TEST_F(TxTest, ExtensionQueriesAgreeWithTheServer) {
  NEED_SERVER();
  Display* d = dm_->display();
  struct Case {
    const char* name;
    bool (*query)(Display*, int*, int*);
  } cases[] = {
      {"DAMAGE", tx::XDamageQueryExtension},
      {"XFIXES", tx::XFixesQueryExtension},
      {"RANDR", tx::XRRQueryExtension},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int op, ev, err;
    bool present = XQueryExtension(d, c.name, &op, &ev, &err);
    int ev2 = -1, err2 = -1;
    EXPECT_EQ(c.query(d, &ev2, &err2), present);
    if (present) {
      EXPECT_EQ(ev2, ev);
    }
  }
  int major = 5, minor = 0;
  if (tx::XFixesQueryExtension(d, &major, &minor)) {
    EXPECT_TRUE(tx::XFixesQueryVersion(d, &major, &minor));
    EXPECT_GE(major, 1);
  }
}

TEST_F(TxTest, AnExtensionIsAbsentWhenItsLibraryOrARequiredFunctionIsMissing) {
  NEED_SERVER();
  Display* d = dm_->display();
  using Query = tx::impl::QueryExtensionFn;
  static const plat::DynFnBinding<Query> fixes("Xfixes[3,2,1]", "XFixesQueryExtension");
  static const plat::DynFnBinding<Query> noLibrary("zelnosuchlib[1]", "XFixesQueryExtension");
  static const plat::DynFnBinding<void()> version("Xfixes[3,2,1]", "XFixesQueryVersion");
  static const plat::DynFnBinding<void()> noFunction("Xfixes[3,2,1]", "XFixesNoSuchFunction");
  ASSERT_NE(fixes.get(), nullptr);
  int op, ev, err;
  bool present = XQueryExtension(d, "XFIXES", &op, &ev, &err);
  struct Case {
    const char* name;
    const plat::DynFnBinding<Query>& query;
    std::vector<const plat::DynFn*> required;
    bool expected;
  } cases[] = {
      {"all bound", fixes, {&version.binding()}, present},
      {"library missing", noLibrary, {&version.binding()}, false},
      {"required function missing", fixes, {&version.binding(), &noFunction.binding()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tx::impl::boundQuery(c.query, c.required, d, &ev, &err), c.expected);
  }
  EXPECT_THROW(noFunction.require(), plat::DynamicFnLoadFailed);
}

}  // namespace
