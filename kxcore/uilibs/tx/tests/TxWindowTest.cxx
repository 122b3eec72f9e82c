// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "Skip.h"
#include "XvfbDisplay.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "tx/TXDisplayManager.h"
#include "tx/TXWindow.h"

namespace {

class TxWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new zeltest::XvfbDisplay; }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_->ok()) return;
    dm_ = std::make_unique<tx::TXDisplayManager>(fdm_, xvfb_->display().c_str());
    other_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(other_, nullptr);
    otherWin_ = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(other_, otherWin_, PropertyChangeMask);
  }
  void TearDown() override {
    if (other_) XCloseDisplay(other_);
  }

  // Runs the loop as an agent does until done says so; false after 10 s.
  bool runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); i++) {
      dm_->processPendingEvents();
      if (done()) break;
      fdm_.processEvents(10);
    }
    return done();
  }

  struct Reply {
    bool refused = true;
    Atom type = None;
    int format = 0;
    std::string bytes;  // the items as bytes (8-bit) or as 32-bit values
    std::vector<long> longs;
  };
  // Another client asks for a conversion, as a desktop application does.
  Reply convert(Atom selection, Atom target) {
    Atom prop = XInternAtom(other_, "ZEL_TEST_REPLY", False);
    XConvertSelection(other_, selection, target, prop, otherWin_, CurrentTime);
    XFlush(other_);
    XEvent ev;
    bool got = false;
    runUntil([&] {
      return got = got || XCheckTypedWindowEvent(other_, otherWin_, SelectionNotify, &ev);
    });
    Reply r;
    EXPECT_TRUE(got) << "no SelectionNotify";
    if (!got || ev.xselection.property == None) return r;
    r.refused = false;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(other_, otherWin_, ev.xselection.property, 0, 1 << 22, True, AnyPropertyType,
                       &r.type, &r.format, &n, &after, &data);
    if (r.format == 8) r.bytes.assign(reinterpret_cast<char*>(data), n);
    if (r.format == 32)
      r.longs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    if (data) XFree(data);
    return r;
  }

  static zeltest::XvfbDisplay* xvfb_;
  io::FdSelectManager fdm_{true};
  std::unique_ptr<tx::TXDisplayManager> dm_;
  Display* other_ = nullptr;  // a desktop application
  Window otherWin_ = 0;
};

zeltest::XvfbDisplay* TxWindowTest::xvfb_ = nullptr;

#define NEED_XVFB() \
  if (!xvfb_->ok()) ZEL_SKIP_MISSING() << xvfb_->why()

struct Recorder : tx::TXEventHandler {
  std::vector<int> types;
  bool consume = false;
  std::vector<Recorder*>* order = nullptr;
  bool handleEvent(XEvent* ev) override {
    types.push_back(ev->type);
    if (order) order->push_back(this);
    return consume;
  }
};

TEST_F(TxWindowTest, AnOwnedSelectionIsServedByTargetAndOtherTargetsAreRefused) {
  NEED_XVFB();
  tx::TXWindow w(*dm_, 1, 1, nullptr, 0, true);
  const tx::Atoms& a = dm_->atoms();
  Time t = tx::serverTime(*dm_);
  w.setSelectionText(6, "gr\xC3\xBC\xC3\x9F", t);  // "grüß"
  Atom utf8 = XInternAtom(other_, "UTF8_STRING", False);
  Atom targets = XInternAtom(other_, "TARGETS", False);
  Atom timestamp = XInternAtom(other_, "TIMESTAMP", False);
  Atom clipboard = XInternAtom(other_, "CLIPBOARD", False);
  EXPECT_EQ(utf8, a.utf8String);
  struct Case {
    const char* name;
    Atom selection, target;
    bool refused;
    Atom type;
    std::string bytes;
    std::vector<long> longs;
  } cases[] = {
      {"UTF-8", clipboard, utf8, false, utf8, "gr\xC3\xBC\xC3\x9F", {}},
      {"Latin-1", XA_PRIMARY, XA_STRING, false, XA_STRING, "gr\xFC\xDF", {}},
      {"targets", clipboard, targets, false, XA_ATOM, "", {long(timestamp), long(utf8), XA_STRING}},
      {"ownership time", XA_PRIMARY, timestamp, false, XA_INTEGER, "", {long(t)}},
      {"unknown target", clipboard, XInternAtom(other_, "image/png", False), true, None, "", {}},
      {"selection not owned", XInternAtom(other_, "SECONDARY", False), utf8, true, None, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = convert(c.selection, c.target);
    EXPECT_EQ(r.refused, c.refused);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.longs, c.longs);
  }
  // Cut buffer 0 holds the Latin-1 form.
  int n = 0;
  char* bytes = XFetchBytes(other_, &n);
  EXPECT_EQ(std::string(bytes, size_t(n)), "gr\xFC\xDF");
  XFree(bytes);
}

TEST_F(TxWindowTest, WithoutTextOnlyTheTextTargetsAreRefused) {
  NEED_XVFB();
  tx::TXWindow w(*dm_, 1, 1, nullptr, 0, true);
  w.setSelectionText(0, nullptr, tx::serverTime(*dm_));
  Atom clipboard = dm_->atoms().clipboard;
  EXPECT_TRUE(convert(clipboard, dm_->atoms().utf8String).refused);
  EXPECT_TRUE(convert(clipboard, XA_STRING).refused);
  EXPECT_FALSE(convert(clipboard, dm_->atoms().targets).refused);
}

TEST_F(TxWindowTest, ARequestorThatIsGoneDoesNotEndTheProcess) {
  NEED_XVFB();
  tx::TXWindow w(*dm_, 1, 1, nullptr, 0, true);
  w.setSelectionText(4, "text", tx::serverTime(*dm_));
  // The application asks and leaves before the answer: writing its
  // property fails with BadWindow, which Xlib's default handler would
  // answer by ending the process.
  Window gone = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(other_, dm_->atoms().clipboard, dm_->atoms().utf8String,
                    XInternAtom(other_, "P", False), gone, CurrentTime);
  XDestroyWindow(other_, gone);
  XSync(other_, False);
  XSync(dm_->display(), False);
  dm_->processPendingEvents();
  // Still serving.
  EXPECT_EQ(convert(dm_->atoms().clipboard, dm_->atoms().utf8String).bytes, "text");
}

TEST_F(TxWindowTest, ATextTooLongForOneRequestIsRefusedAndServingGoesOn) {
  NEED_XVFB();
  tx::TXWindow w(*dm_, 1, 1, nullptr, 0, true);
  Display* d = dm_->display();
  size_t max = size_t(XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d));
  std::string text(max * 4, 'a');
  w.setSelectionText(uint32_t(text.size()), text.c_str(), tx::serverTime(*dm_));
  EXPECT_TRUE(convert(dm_->atoms().clipboard, dm_->atoms().utf8String).refused);
  EXPECT_TRUE(convert(dm_->atoms().clipboard, XA_STRING).refused);
  EXPECT_FALSE(convert(dm_->atoms().clipboard, dm_->atoms().targets).refused);
}

TEST_F(TxWindowTest, AClearFromBeforeOwningAgainKeepsTheSelection) {
  NEED_XVFB();
  tx::TXWindow w(*dm_, 1, 1, nullptr, 0, true);
  Atom clipboard = dm_->atoms().clipboard;
  w.setSelectionText(3, "one", tx::serverTime(*dm_));
  // Another application takes CLIPBOARD; before the agent hears of it, a
  // viewer's text takes it back. The clear of the first loss is queued.
  XSetSelectionOwner(other_, clipboard, otherWin_, CurrentTime);
  XSync(other_, False);
  w.setSelectionText(3, "two", tx::serverTime(*dm_));
  EXPECT_EQ(XGetSelectionOwner(other_, clipboard), w.win());
  dm_->processPendingEvents();
  EXPECT_TRUE(w.ownsSelection(clipboard));
  EXPECT_EQ(convert(clipboard, dm_->atoms().utf8String).bytes, "two");
  // A real loss is still heard.
  XSetSelectionOwner(other_, clipboard, otherWin_, CurrentTime);
  XSync(other_, False);
  EXPECT_TRUE(runUntil([&] { return !w.ownsSelection(clipboard); }));
  EXPECT_EQ(dm_->selectionOwner(clipboard), nullptr);
  EXPECT_EQ(dm_->selectionOwner(XA_PRIMARY), &w);
}

TEST_F(TxWindowTest, OwningMovesTheSelectionBetweenWindowsAndDestroyingForgetsIt) {
  NEED_XVFB();
  auto a = std::make_unique<tx::TXWindow>(*dm_, 1, 1, nullptr, 0, true);
  tx::TXWindow b(*dm_, 1, 1, nullptr, 0, true);
  Time t = tx::serverTime(*dm_);
  EXPECT_TRUE(a->ownSelection(XA_PRIMARY, t));
  EXPECT_EQ(dm_->selectionOwner(XA_PRIMARY), a.get());
  EXPECT_TRUE(b.ownSelection(XA_PRIMARY, t));
  EXPECT_FALSE(a->ownsSelection(XA_PRIMARY));
  EXPECT_EQ(dm_->selectionOwner(XA_PRIMARY), &b);
  EXPECT_TRUE(a->ownSelection(dm_->atoms().clipboard, t));
  Window aWin = a->win();
  a.reset();
  EXPECT_EQ(dm_->findWindow(aWin), nullptr);
  EXPECT_EQ(dm_->selectionOwner(dm_->atoms().clipboard), nullptr);
  // An older time than the current owner's is refused by the server.
  EXPECT_FALSE(b.ownSelection(dm_->atoms().clipboard, 1));
}

class CountingWindow : public tx::TXWindow {
 public:
  using tx::TXWindow::TXWindow;
  int resizes = 0, closes = 0, maps = 0;

 protected:
  void resized() override { resizes++; }
  void closeRequested() override { closes++; }
  void mapChanged(bool) override { maps++; }
};

TEST_F(TxWindowTest, AWindowsEventsReachItAndItsHandlersMostRecentFirst) {
  NEED_XVFB();
  CountingWindow w(*dm_, 10, 10, nullptr, 0, true);
  w.addEventMask(StructureNotifyMask);
  Recorder first, second;
  std::vector<Recorder*> order;
  first.order = second.order = &order;
  w.addHandler(&first, true);
  w.addHandler(&second, true);
  XMapWindow(dm_->display(), w.win());
  XFlush(dm_->display());
  ASSERT_TRUE(runUntil([&] { return w.mapped(); }));
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], &second);
  EXPECT_EQ(order[1], &first);

  // A consuming handler hides the event from older ones.
  second.consume = true;
  first.types.clear();
  XUnmapWindow(dm_->display(), w.win());
  XFlush(dm_->display());
  ASSERT_TRUE(runUntil([&] { return !w.mapped(); }));
  EXPECT_TRUE(first.types.empty());
  w.addHandler(&second, false);

  // Queued reconfigurations are taken as one, with the last size.
  for (int size : {20, 30, 40})
    XResizeWindow(dm_->display(), w.win(), size, size);
  XSync(dm_->display(), False);
  dm_->processPendingEvents();
  EXPECT_EQ(w.resizes, 1);
  EXPECT_EQ(w.width(), 40);
  EXPECT_EQ(w.height(), 40);

  // WM_DELETE_WINDOW asks for closing only while mapped.
  auto sendDelete = [&] {
    XEvent ev;
    memset(&ev, 0, sizeof(ev));
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w.win();
    ev.xclient.message_type = XInternAtom(other_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(other_, "WM_DELETE_WINDOW", False));
    XSendEvent(other_, w.win(), False, 0, &ev);
    XSync(other_, False);
    XSync(dm_->display(), False);
    dm_->processPendingEvents();
  };
  sendDelete();
  EXPECT_EQ(w.closes, 0);
  XMapWindow(dm_->display(), w.win());
  XFlush(dm_->display());
  ASSERT_TRUE(runUntil([&] { return w.mapped(); }));
  sendDelete();
  EXPECT_EQ(w.closes, 1);

  // Focus on the window: its flag and the application's.
  XSetInputFocus(dm_->display(), w.win(), RevertToPointerRoot, CurrentTime);
  XFlush(dm_->display());
  EXPECT_TRUE(runUntil([&] { return w.focused() && dm_->appHasFocus(); }));
  XSetInputFocus(dm_->display(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XFlush(dm_->display());
  EXPECT_TRUE(runUntil([&] { return !w.focused() && !dm_->appHasFocus(); }));
}

TEST_F(TxWindowTest, TheServerTimeMovesOnAndMatchesTheServersEvents) {
  NEED_XVFB();
  Time t1 = tx::serverTime(*dm_);
  EXPECT_NE(t1, 0u);
  // Another client's property change is stamped with the same clock.
  XSelectInput(other_, DefaultRootWindow(other_), PropertyChangeMask);
  usleep(20000);
  unsigned char v = 1;
  XChangeProperty(other_, DefaultRootWindow(other_), XInternAtom(other_, "ZEL_T", False),
                  XA_INTEGER, 8, PropModeReplace, &v, 1);
  XEvent ev;
  XSync(other_, False);
  ASSERT_TRUE(XCheckTypedEvent(other_, PropertyNotify, &ev));
  usleep(20000);
  Time t2 = tx::serverTime(*dm_);
  EXPECT_GE(ev.xproperty.time, t1 + 10);
  EXPECT_GE(t2, ev.xproperty.time + 10);
}

TEST_F(TxWindowTest, PropertiesAreReadByTypeAndAtMost256KiB) {
  NEED_XVFB();
  tx::TXWindow w(*dm_, 1, 1, nullptr, 0, true);
  Display* d = dm_->display();
  Atom p = XInternAtom(d, "ZEL_P", False);
  std::string big(300000, 'x');
  tx::setProperty(d, w.win(), p, XA_STRING, 8, big.data(), int(big.size()));
  tx::Property v;
  EXPECT_TRUE(tx::getProperty(d, w.win(), p, AnyPropertyType, false, &v));
  EXPECT_EQ(v.nitems, 262144u);
  EXPECT_EQ(v.bytesAfter, 300000u - 262144u);
  EXPECT_FALSE(tx::getProperty(d, w.win(), p, XA_INTEGER, false, &v));
  EXPECT_EQ(v.type, XA_STRING);  // what it is, though not what was asked
  long one = 7;
  tx::setProperty(d, w.win(), p, XA_CARDINAL, 32, &one, 1);
  long got = 0;
  EXPECT_TRUE(tx::getProperty32(d, w.win(), p, XA_CARDINAL, &got));
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(tx::getProperty(d, w.win(), p, AnyPropertyType, true, &v));
  EXPECT_FALSE(tx::getProperty(d, w.win(), p, AnyPropertyType, false, &v));
  EXPECT_EQ(v.type, Atom(None));
}

TEST_F(TxWindowTest, AtomNamesAndDisplayNumbers) {
  NEED_XVFB();
  EXPECT_STREQ(dm_->atomName(XA_PRIMARY), "PRIMARY");
  EXPECT_STREQ(dm_->atomName(dm_->atoms().clipboard), "CLIPBOARD");
  EXPECT_STREQ(dm_->atomName(0x7ffffff0), "");
  struct Case {
    const char* text;
    int number;
  } cases[] = {{":0", 0}, {":12.0", 12}, {"host:3", 3}, {"unix:7.1", 7}, {"host", -1},
               {":", -1}, {":x", -1},    {":4x", -1},   {"[::1]:5", 5},  {nullptr, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    EXPECT_EQ(tx::displayNumber(c.text), c.number);
  }
}

TEST_F(TxWindowTest, AtomsAreThoseOfTheDisplayTheyWereInternedOn) {
  NEED_XVFB();
  // Another server, on which the same names were interned in another order,
  // numbers them differently.
  zeltest::XvfbDisplay second;
  if (!second.ok()) ZEL_SKIP_MISSING() << second.why();
  Display* other = XOpenDisplay(second.display().c_str());
  ASSERT_NE(other, nullptr);
  for (int i = 0; i < 40; i++)
    XInternAtom(other, ("ZEL_FIRST_" + std::to_string(i)).c_str(), False);
  io::FdSelectManager fdm(true);
  tx::TXDisplayManager dm2(fdm, second.display().c_str());
  struct Case {
    const char* name;
    Atom tx::Atoms::*member;
  } cases[] = {{"CLIPBOARD", &tx::Atoms::clipboard},
               {"UTF8_STRING", &tx::Atoms::utf8String},
               {"TARGETS", &tx::Atoms::targets},
               {"_NET_WM_WINDOW_TYPE_DOCK", &tx::Atoms::netWmWindowTypeDock}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dm_->atoms().*c.member, XInternAtom(other_, c.name, True));
    EXPECT_EQ(dm2.atoms().*c.member, XInternAtom(other, c.name, True));
    EXPECT_STREQ(dm2.atomName(dm2.atoms().*c.member), c.name);
  }
  XCloseDisplay(other);
}

TEST_F(TxWindowTest, ThePointerPositionIsWhereItWasWarped) {
  NEED_XVFB();
  XWarpPointer(other_, None, DefaultRootWindow(other_), 0, 0, 0, 0, 123, 45);
  XSync(other_, False);
  EXPECT_EQ(tx::pointerPosition(*dm_), plat::Point(123, 45));
}

TEST_F(TxWindowTest, RootHandlersKeepEveryMaskBesideTheToolkitsOwn) {
  NEED_XVFB();
  auto selected = [&] {
    XWindowAttributes a;
    XGetWindowAttributes(dm_->display(), dm_->root(), &a);
    return a.your_event_mask;
  };
  // The cut-buffer handler needs property changes whoever else comes and goes.
  EXPECT_EQ(selected(), PropertyChangeMask);
  Recorder a, b;
  dm_->selectRootEvents(&a, true, StructureNotifyMask);
  dm_->selectRootEvents(&b, true, PropertyChangeMask | SubstructureNotifyMask);
  EXPECT_EQ(selected(), StructureNotifyMask | PropertyChangeMask | SubstructureNotifyMask);
  dm_->selectRootEvents(&b, false, 0);
  EXPECT_EQ(selected(), StructureNotifyMask | PropertyChangeMask);
  dm_->selectRootEvents(&a, false, 0);
  EXPECT_EQ(selected(), PropertyChangeMask);

  // Cut buffer 0 changed by another client is timed.
  XStoreBytes(other_, "cut", 3);
  XSync(other_, False);
  EXPECT_TRUE(runUntil([&] { return dm_->cutBufferTime() != 0; }));
}

TEST_F(TxWindowTest, APointerMappingChangeIsReadAgain) {
  NEED_XVFB();
  std::vector<unsigned char> before = dm_->pointerMapping();
  ASSERT_GE(before.size(), 3u);
  ASSERT_LE(before.size(), 8u);
  std::vector<unsigned char> swapped = before;
  std::swap(swapped[0], swapped[2]);
  int n = XGetPointerMapping(other_, nullptr, 0);
  std::vector<unsigned char> full(static_cast<size_t>(n));
  XGetPointerMapping(other_, full.data(), n);
  std::swap(full[0], full[2]);
  // The server refuses while a button is down; none is.
  ASSERT_EQ(XSetPointerMapping(other_, full.data(), n), MappingSuccess);
  XSync(other_, False);
  EXPECT_TRUE(runUntil([&] { return dm_->pointerMapping() == swapped; }));
  std::swap(full[0], full[2]);
  XSetPointerMapping(other_, full.data(), n);
  XSync(other_, False);
}

TEST_F(TxWindowTest, DebugEventsPrintsALinePerEvent) {
  NEED_XVFB();
  ChildRun r = runInChild([&] {
    tx::TXDisplayManager::debugEventsParam().setParam("1", 0);
    io::FdSelectManager fdm(true);
    tx::TXDisplayManager dm(fdm, xvfb_->display().c_str());
    tx::TXWindow w(dm, 1, 1, nullptr, 0, true);
    Atom p = XInternAtom(dm.display(), "ZEL_DEBUG", False);
    unsigned char v = 0;
    for (int i = 0; i < 3; i++)
      XChangeProperty(dm.display(), w.win(), p, XA_INTEGER, 8, PropModeReplace, &v, 1);
    w.addEventMask(StructureNotifyMask);
    XResizeWindow(dm.display(), w.win(), 30, 20);
    XSync(dm.display(), False);
    fprintf(stderr, "window %lx\n", w.win());
    dm.processPendingEvents();
  });
  ASSERT_TRUE(r.ok) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("window ([0-9a-f]+)\n")));
  std::string win = m[1];
  std::regex line("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} PropertyNotify window " + win + " \n");
  auto lines =
      std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), line), std::sregex_iterator());
  EXPECT_EQ(lines, 3) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("[0-9.:]{12} ConfigureNotify window " + win + " 0,0 to 30,20\n")))
      << r.err;
}

}  // namespace
