// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "XvfbDisplay.h"
#include "io/FdSelectManager.h"
#include "tx/TXClipboardMgr.h"
#include "tx/TXClipboardWindow.h"
#include "tx/TXDisplayManager.h"
#include "tx/TXWindow.h"
#include "tx/XExtensions.h"

namespace {

// A desktop application that owns a selection and answers requests for it
// the way it is told to, when the test lets it run.
class TestOwner {
 public:
  enum Mode {
    kFull,        // TARGETS, TIMESTAMP, UTF8_STRING, STRING
    kStringOnly,  // no UTF8_STRING
    kIncr,        // the text only incrementally
    kSilent,      // never answers
    kLate,        // answers when released
  };
  TestOwner(const std::string& display, Mode mode) : mode_(mode) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, w_, PropertyChangeMask);
    targets_ = XInternAtom(d_, "TARGETS", False);
    timestamp_ = XInternAtom(d_, "TIMESTAMP", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    incr_ = XInternAtom(d_, "INCR", False);
  }
  ~TestOwner() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Takes the selection ("PRIMARY", "CLIPBOARD") with text (bytes as they
  // are served, for every text target) at the server's current time.
  void own(const char* selection, const std::string& text) {
    // Later than anything before, on a clock that counts milliseconds.
    usleep(3000);
    text_ = text;
    time_ = now();
    XSetSelectionOwner(d_, XInternAtom(d_, selection, False), w_, time_);
    XSync(d_, False);
  }

  // Answers what has come.
  void serve() {
    while (XPending(d_)) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == SelectionRequest)
        answer(ev.xselectionrequest);
      else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete &&
               ev.xproperty.window == incrRequestor_ && ev.xproperty.atom == incrProperty_)
        nextChunk();
    }
    XFlush(d_);
  }

  // The requests a late owner holds, answered now.
  void release() {
    mode_ = kFull;
    std::vector<XSelectionRequestEvent> held;
    held.swap(held_);
    for (const XSelectionRequestEvent& req : held)
      answer(req, false);
    XFlush(d_);
  }

  int requests = 0;
  bool incrFinished = false;  // the last, empty chunk was taken

 private:
  Time now() {
    unsigned char none = 0;
    Atom p = XInternAtom(d_, "ZEL_TEST_TIME", False);
    XChangeProperty(d_, w_, p, XA_CARDINAL, 8, PropModeAppend, &none, 0);
    XEvent ev;
    XWindowEvent(d_, w_, PropertyChangeMask, &ev);
    return ev.xproperty.time;
  }

  void answer(const XSelectionRequestEvent& req, bool count = true) {
    if (count) requests++;
    if (mode_ == kSilent) return;
    if (mode_ == kLate) {
      held_.push_back(req);
      return;
    }
    Atom prop = req.property ? req.property : req.target;
    bool ok = true;
    if (req.target == targets_) {
      std::vector<long> list = {long(targets_), long(timestamp_), long(XA_STRING)};
      if (mode_ != kStringOnly) list.push_back(long(utf8_));
      XChangeProperty(d_, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
    } else if (req.target == timestamp_) {
      long t = long(time_);
      XChangeProperty(d_, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
    } else if ((req.target == utf8_ && mode_ != kStringOnly) || req.target == XA_STRING) {
      if (mode_ == kIncr) {
        XSelectInput(d_, req.requestor, PropertyChangeMask);
        incrRequestor_ = req.requestor;
        incrProperty_ = prop;
        incrType_ = req.target;
        offset_ = 0;
        long size = long(text_.size());
        XChangeProperty(d_, req.requestor, prop, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
      } else {
        XChangeProperty(d_, req.requestor, prop, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
      }
    } else {
      ok = false;
    }
    XEvent reply;
    memset(&reply, 0, sizeof(reply));
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.property = ok ? prop : None;
    reply.xselection.time = req.time;
    XSendEvent(d_, req.requestor, False, 0, &reply);
  }

  void nextChunk() {
    if (offset_ > text_.size()) {
      incrFinished = true;
      incrRequestor_ = 0;
      return;
    }
    size_t n = std::min<size_t>(4096, text_.size() - offset_);
    XChangeProperty(d_, incrRequestor_, incrProperty_, incrType_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text_.data() + offset_), int(n));
    // Past the end once the empty chunk is out.
    offset_ += n ? n : 1;
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  Mode mode_;
  std::string text_;
  Time time_ = 0;
  Atom targets_, timestamp_, utf8_, incr_;
  Window incrRequestor_ = 0;
  Atom incrProperty_ = 0, incrType_ = 0;
  std::vector<XSelectionRequestEvent> held_;
  size_t offset_ = 0;
};

struct Received : tx::TXClipboardWindow::Callback {
  bool primary = true;
  std::vector<std::string> texts;  // sent on
  std::vector<std::string> suppressedTexts;
  int checks = 0, timeouts = 0;
  bool sendPrimary() override { return primary; }
  void selectionData(uint32_t length, const char* text, bool suppressed) override {
    (suppressed ? suppressedTexts : texts).emplace_back(text, length);
  }
  void checkDone(bool, bool timedOut, bool) override {
    checks++;
    if (timedOut) timeouts++;
  }
};

class TxClipboardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new zeltest::XvfbDisplay; }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_->ok()) return;
    dm_ = std::make_unique<tx::TXDisplayManager>(fdm_, xvfb_->display().c_str());
  }

  // Runs the loop, and lets the owners answer, until done says so; false
  // after 10 s.
  bool runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); i++) {
      for (TestOwner* o : owners_)
        o->serve();
      dm_->processPendingEvents();
      if (done()) break;
      fdm_.processEvents(10);
    }
    return done();
  }
  // For what must not happen: the loop runs a while.
  void runFor(int rounds = 20) {
    for (int i = 0; i < rounds; i++) {
      for (TestOwner* o : owners_)
        o->serve();
      dm_->processPendingEvents();
      fdm_.processEvents(10);
    }
  }
  // The manager, once its first check is over.
  std::unique_ptr<tx::TXClipboardMgr> startMgr(Received* r, int pollMs = 0) {
    auto mgr = std::make_unique<tx::TXClipboardMgr>(*dm_, r, pollMs);
    EXPECT_TRUE(runUntil([&] { return r->checks == 1; }));
    return mgr;
  }
  // A check, to its end.
  void check(tx::TXClipboardMgr& mgr, Received& r) {
    int before = r.checks;
    mgr.window().check();
    EXPECT_TRUE(runUntil([&] { return r.checks > before; }));
  }
  std::unique_ptr<TestOwner> owner(TestOwner::Mode mode) {
    auto o = std::make_unique<TestOwner>(xvfb_->display(), mode);
    EXPECT_TRUE(o->ok());
    owners_.push_back(o.get());
    return o;
  }

  static zeltest::XvfbDisplay* xvfb_;
  io::FdSelectManager fdm_{true};
  std::unique_ptr<tx::TXDisplayManager> dm_;
  std::vector<TestOwner*> owners_;  // not owned
};

zeltest::XvfbDisplay* TxClipboardTest::xvfb_ = nullptr;

#define NEED_XVFB() \
  if (!xvfb_->ok()) ZEL_SKIP_MISSING() << xvfb_->why()

TEST_F(TxClipboardTest, WhatIsThereAtStartIsOnlyRecordedAndATextIsSentOnce) {
  NEED_XVFB();
  auto app = owner(TestOwner::kFull);
  app->own("CLIPBOARD", "at start");
  Received r;
  auto mgr = startMgr(&r);
  EXPECT_EQ(r.suppressedTexts, std::vector<std::string>{"at start"});
  EXPECT_TRUE(r.texts.empty());
  // Nothing newer: nothing sent.
  check(*mgr, r);
  EXPECT_TRUE(r.texts.empty());
  // Copied again, the same text: newer, but a duplicate.
  app->own("CLIPBOARD", "at start");
  check(*mgr, r);
  EXPECT_TRUE(r.texts.empty());
  app->own("CLIPBOARD", "copied");
  check(*mgr, r);
  EXPECT_EQ(r.texts, std::vector<std::string>{"copied"});
  app->own("CLIPBOARD", "copied");
  check(*mgr, r);
  EXPECT_EQ(r.texts.size(), 1u);
}

TEST_F(TxClipboardTest, TheNewestSelectionWins) {
  NEED_XVFB();
  struct Case {
    const char* name;
    bool sendPrimary;
    const char* first;  // owned first, so older
    const char* second;
    const char* expected;
  } cases[] = {
      {"newer PRIMARY", true, "CLIPBOARD", "PRIMARY", "PRIMARY text"},
      {"newer CLIPBOARD", true, "PRIMARY", "CLIPBOARD", "CLIPBOARD text"},
      {"PRIMARY not wanted", false, "CLIPBOARD", "PRIMARY", "CLIPBOARD text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owners_.clear();
    Received r;
    r.primary = c.sendPrimary;
    auto mgr = startMgr(&r);
    auto older = owner(TestOwner::kFull);
    auto newer = owner(TestOwner::kFull);
    older->own(c.first, std::string(c.first) + " text");
    newer->own(c.second, std::string(c.second) + " text");
    check(*mgr, r);
    EXPECT_EQ(r.texts, std::vector<std::string>{c.expected});
  }
}

TEST_F(TxClipboardTest, AnOwnerOfferingOnlyStringIsReadAsLatin1) {
  NEED_XVFB();
  Received r;
  auto mgr = startMgr(&r);
  auto app = owner(TestOwner::kStringOnly);
  app->own("CLIPBOARD",
           "caf\xE9 \xA3"
           "5");
  check(*mgr, r);
  EXPECT_EQ(r.texts, std::vector<std::string>{"caf\xC3\xA9 \xC2\xA3"
                                              "5"});
}

TEST_F(TxClipboardTest, ATextInOnePropertyIsReadWholeWhateverItsSize) {
  NEED_XVFB();
  Received r;
  auto mgr = startMgr(&r);
  auto app = owner(TestOwner::kFull);
  for (size_t size :
       {size_t(1), size_t(262143), size_t(262144), size_t(262145), size_t(1u << 20)}) {
    SCOPED_TRACE(size);
    std::string text(size, char('a' + r.texts.size()));
    app->own("CLIPBOARD", text);
    check(*mgr, r);
    ASSERT_FALSE(r.texts.empty());
    EXPECT_EQ(r.texts.back().size(), size);
    EXPECT_TRUE(r.texts.back() == text);
    // Nothing left behind on the agent's window.
    int count = 0;
    Atom* props = XListProperties(dm_->display(), mgr->window().win(), &count);
    if (props) XFree(props);
    EXPECT_EQ(count, 0);
  }
}

TEST_F(TxClipboardTest, AnIncrementalSelectionArrivesEmptyAndItsChunksAreTaken) {
  NEED_XVFB();
  struct Case {
    const char* name;
    const char* before;  // the current text, null for none
    std::vector<std::string> sent;
  } cases[] = {
      {"after a text",
       "before",
       {
           "",
       }},
      {"after no text", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owners_.clear();
    Received r;
    auto mgr = startMgr(&r);
    auto plain = owner(TestOwner::kFull);
    if (c.before) {
      plain->own("CLIPBOARD", c.before);
      check(*mgr, r);
      r.texts.clear();
    }
    auto big = owner(TestOwner::kIncr);
    big->own("CLIPBOARD", std::string(100000, 'b'));
    check(*mgr, r);
    EXPECT_EQ(r.texts, c.sent);
    EXPECT_TRUE(runUntil([&] { return big->incrFinished; }));
  }
}

TEST_F(TxClipboardTest, AnOwnerThatNeverAnswersBlocksChecksFor5000ms) {
  NEED_XVFB();
  zeltest::ScopedFakeClock clock;
  Received r;
  auto mgr = startMgr(&r);
  mgr->enable(true);
  auto silent = owner(TestOwner::kSilent);
  silent->own("CLIPBOARD", "never");
  ASSERT_TRUE(runUntil([&] { return silent->requests == 1; }));
  EXPECT_TRUE(mgr->window().checking());
  // A change meanwhile is not looked at.
  auto app = owner(TestOwner::kFull);
  app->own("PRIMARY", "meanwhile");
  runFor();
  clock.advanceMs(4999);
  fdm_.processEvents(0);
  EXPECT_TRUE(mgr->window().checking());
  EXPECT_EQ(r.timeouts, 0);
  clock.advanceMs(1);
  fdm_.processEvents(0);
  EXPECT_EQ(r.timeouts, 1);
  EXPECT_FALSE(mgr->window().checking());
  EXPECT_TRUE(r.texts.empty());
  // The next change starts a check of its own.
  app->own("CLIPBOARD", "after");
  EXPECT_TRUE(runUntil([&] { return !r.texts.empty(); }));
  EXPECT_EQ(r.texts, std::vector<std::string>{"after"});
}

TEST_F(TxClipboardTest, AnAnswerAfterTheTimeoutIsDropped) {
  NEED_XVFB();
  zeltest::ScopedFakeClock clock;
  Received r;
  auto mgr = startMgr(&r);
  auto late = owner(TestOwner::kLate);
  late->own("PRIMARY", "late");
  mgr->window().check();
  ASSERT_TRUE(runUntil([&] { return late->requests == 1; }));
  clock.advanceMs(5000);
  fdm_.processEvents(0);
  ASSERT_EQ(r.timeouts, 1);
  // The answer to the check that is over must not carry it on: no
  // further conversions asked, no text, no check running.
  late->release();
  runFor();
  EXPECT_EQ(late->requests, 1);
  EXPECT_FALSE(mgr->window().checking());
  EXPECT_TRUE(r.texts.empty());
  // A new check is served as usual.
  check(*mgr, r);
  EXPECT_EQ(r.texts, std::vector<std::string>{"late"});
}

TEST_F(TxClipboardTest, ChangesAreNoticedOnlyWhileEnabled) {
  NEED_XVFB();
  Received r;
  auto mgr = startMgr(&r);
  auto app = owner(TestOwner::kFull);
  app->own("CLIPBOARD", "disabled");
  runFor();
  EXPECT_EQ(r.checks, 1);
  mgr->enable(true);
  app->own("CLIPBOARD", "enabled");
  EXPECT_TRUE(runUntil([&] { return !r.texts.empty(); }));
  EXPECT_EQ(r.texts, std::vector<std::string>{"enabled"});
  mgr->enable(false);
  int checks = r.checks;
  app->own("CLIPBOARD", "disabled again");
  runFor();
  EXPECT_EQ(r.checks, checks);
}

TEST_F(TxClipboardTest, CutBufferZeroCountsWhenNewerThanTheSelections) {
  NEED_XVFB();
  tx::TXClipboardWindow::useCutBufferParam();
  zeltest::ScopedParam use("UseCutBuffer", "1");
  ASSERT_TRUE(use.ok());
  Received r;
  auto mgr = startMgr(&r);
  auto app = owner(TestOwner::kFull);
  app->own("CLIPBOARD", "selection");
  check(*mgr, r);
  Display* other = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(other, nullptr);
  usleep(3000);
  XStoreBytes(other, "cut \xE9", 5);
  XSync(other, False);
  XCloseDisplay(other);
  ASSERT_TRUE(runUntil([&] { return dm_->cutBufferTime() != 0; }));
  check(*mgr, r);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"selection", "cut \xC3\xA9"}));
  // A newer selection wins over it again.
  app->own("CLIPBOARD", "newer");
  check(*mgr, r);
  EXPECT_EQ(r.texts.back(), "newer");
}

TEST_F(TxClipboardTest, ATextSetHereIsNotEchoedBack) {
  NEED_XVFB();
  Received r;
  auto mgr = startMgr(&r);
  mgr->window().setSelectionText(6, "viewer", tx::serverTime(*dm_));
  runFor();
  // A desktop application copies it: the same text, not sent.
  auto app = owner(TestOwner::kFull);
  app->own("CLIPBOARD", "viewer");
  check(*mgr, r);
  EXPECT_TRUE(r.texts.empty());
}

TEST_F(TxClipboardTest, ThePollTimerFindsWhatNoEventAnnounces) {
  NEED_XVFB();
  // A cut buffer change raises no selection event: only polling finds it.
  tx::TXClipboardWindow::useCutBufferParam();
  zeltest::ScopedParam use("UseCutBuffer", "1");
  zeltest::ScopedFakeClock clock;
  Received r;
  auto mgr = startMgr(&r, 1000);
  mgr->enable(true);
  Display* other = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(other, nullptr);
  XStoreBytes(other, "polled", 6);
  XSync(other, False);
  XCloseDisplay(other);
  ASSERT_TRUE(runUntil([&] { return dm_->cutBufferTime() != 0; }));
  clock.advanceMs(999);
  runFor();
  EXPECT_TRUE(r.texts.empty());
  clock.advanceMs(1);
  EXPECT_TRUE(runUntil([&] { return !r.texts.empty(); }));
  EXPECT_EQ(r.texts, std::vector<std::string>{"polled"});
  // Again and again, while enabled.
  usleep(3000);
  other = XOpenDisplay(xvfb_->display().c_str());
  XStoreBytes(other, "again", 5);
  XSync(other, False);
  XCloseDisplay(other);
  runFor(5);
  clock.advanceMs(1000);
  EXPECT_TRUE(runUntil([&] { return r.texts.size() == 2; }));
  mgr->enable(false);
  other = XOpenDisplay(xvfb_->display().c_str());
  XStoreBytes(other, "off", 3);
  XSync(other, False);
  XCloseDisplay(other);
  runFor(5);
  clock.advanceMs(5000);
  runFor();
  EXPECT_EQ(r.texts, (std::vector<std::string>{"polled", "again"}));
}

}  // namespace
