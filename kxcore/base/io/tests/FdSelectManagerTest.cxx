#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/FdHandler.h"
#include "io/FdKicker.h"
#include "io/FdKickerCallback.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "rdr/InStream.h"

namespace {

// Both ends of a pipe or socket pair, closed at the end of the test.
struct FdPair {
  int fds[2];
  explicit FdPair(bool socketPair = false) {
    if (socketPair) {
      os::makeSocketPair(fds);
    } else {
      os::makePipe(fds);
    }
  }
  ~FdPair() {
    close(fds[0]);
    close(fds[1]);
  }
  void put(const char* text = "x") { ASSERT_GT(write(fds[1], text, strlen(text)), 0); }
};

// A handler whose callbacks run functions of the test and record the calls.
class TestHandler : public io::FdHandler {
 public:
  TestHandler(io::FdManager* mgr, int fd, std::string* log, const char* name)
      : io::FdHandler(fd), mgr_(mgr), log_(log), name_(name) {
    mgr_->registerHandler(this, true);
  }
  ~TestHandler() override {
    if (mgr_) {
      mgr_->setInterest(this, false, false, false, false, false);
      mgr_->registerHandler(this, false);
    }
  }
  void readable() override {
    if (log_) *log_ += name_ + "r ";
    reads++;
    if (onReadable) onReadable();
  }
  void writable() override {
    if (log_) *log_ += name_ + "w ";
    writes++;
    if (onWritable) onWritable();
  }
  void fdManagerDestroyed() override {
    mgr_ = nullptr;
    told++;
  }
  void watch(bool read, bool write) { mgr_->setInterest(this, read, write, false, false, false); }

  std::function<void()> onReadable;
  std::function<void()> onWritable;
  int reads = 0;
  int writes = 0;
  int told = 0;

 private:
  io::FdManager* mgr_;
  std::string* log_;
  std::string name_;
};

struct TimerFn : plat::Timer::Callback {
  std::function<void()> fn;
  plat::Timer timer{this};
  bool handleTimeout(plat::Timer*) override {
    fn();
    return false;
  }
};

TEST(FdSelectManager, ServesReadablePipesAndSocketPairs) {
  io::FdSelectManager mgr(true);
  FdPair pipe, sock(true);
  std::string log;
  TestHandler p(&mgr, pipe.fds[0], &log, "pipe");
  TestHandler s(&mgr, sock.fds[0], &log, "sock");
  p.watch(true, false);
  s.watch(true, false);
  EXPECT_FALSE(mgr.processEvents(0));
  sock.put();
  EXPECT_TRUE(mgr.processEvents(1000));
  EXPECT_EQ(log, "sockr ");
  pipe.put();
  sock.put();
  log.clear();
  EXPECT_TRUE(mgr.processEvents(1000));
  EXPECT_EQ(p.reads, 1);
  EXPECT_EQ(s.reads, 2);  // nothing was read: still ready
}

TEST(FdSelectManager, WritableSocketIsReportedWhileWatched) {
  io::FdSelectManager mgr(true);
  FdPair sock(true);
  TestHandler h(&mgr, sock.fds[1], nullptr, "h");
  h.watch(false, true);
  EXPECT_TRUE(mgr.processEvents(1000));
  EXPECT_EQ(h.writes, 1);
  h.watch(false, false);
  EXPECT_FALSE(mgr.processEvents(0));
  EXPECT_EQ(h.writes, 1);
}

TEST(FdSelectManager, PhasesRunTimersThenReadableThenWritable) {
  io::FdSelectManager mgr(true);
  FdPair pipe;
  std::string log;
  TestHandler ready(&mgr, pipe.fds[0], &log, "a");
  TestHandler queued(&mgr, -1, &log, "b");
  ready.watch(true, false);
  TimerFn t;
  // A timer that queues a handler readable: it runs in the same pass.
  t.fn = [&] {
    log += "timer ";
    mgr.queueReadable(&queued);
  };
  t.timer.start(0);
  // A readable handler that queues itself writable: the same pass too.
  ready.onReadable = [&] { mgr.queueWritable(&ready); };
  pipe.put();
  EXPECT_TRUE(mgr.processEvents(1000));
  // Within one queue the order is not significant.
  EXPECT_TRUE(log == "timer ar br aw " || log == "timer br ar aw ") << log;
}

TEST(FdSelectManager, ReadableQueuedDuringItsOwnPhaseWaitsForTheNextPass) {
  io::FdSelectManager mgr(true);
  std::string log;
  TestHandler a(&mgr, -1, &log, "a");
  a.onReadable = [&] {
    if (a.reads == 1) mgr.queueReadable(&a);
  };
  mgr.queueReadable(&a);
  EXPECT_TRUE(mgr.processEvents(1000));
  EXPECT_EQ(a.reads, 1);
  EXPECT_TRUE(mgr.processEvents(1000));
  EXPECT_EQ(a.reads, 2);
}

TEST(FdSelectManager, HandlerUnregisteredEarlierInThePassIsNotCalled) {
  io::FdSelectManager mgr(true);
  std::string log;
  auto a = std::make_unique<TestHandler>(&mgr, -1, &log, "a");
  auto b = std::make_unique<TestHandler>(&mgr, -1, &log, "b");
  // Whichever runs first removes the other.
  a->onReadable = [&] { b.reset(); };
  b->onReadable = [&] { a.reset(); };
  TestHandler* rawA = a.get();
  TestHandler* rawB = b.get();
  mgr.queueReadable(rawA);
  mgr.queueReadable(rawB);
  mgr.processEvents(1000);
  EXPECT_TRUE(log == "ar " || log == "br ") << log;
}

// Handlers destroyed in the middle of a pass, by themselves, by another
// handler or by a timer: the pass calls none of them again (ASan sees any
// use of the freed ones), and every other handler keeps its turns in it.
// Which handler runs first within a phase is not significant, so the one
// destroyed is whichever still waits for its turn.
TEST(FdSelectManager, HandlersDestroyedDuringAPassMissOnlyTheirOwnTurns) {
  // The callback lives outside the handlers it destroys.
  struct Named : io::FdHandler {
    Named(io::FdManager* mgr, std::function<void(char, char)>* onCall, char name)
        : mgr_(mgr), onCall_(onCall), name_(name) {
      mgr_->registerHandler(this, true);
    }
    ~Named() override {
      mgr_->setInterest(this, false, false, false, false, false);
      mgr_->registerHandler(this, false);
    }
    void readable() override { (*onCall_)(name_, 'r'); }
    void writable() override { (*onCall_)(name_, 'w'); }
    io::FdManager* mgr_;
    std::function<void(char, char)>* onCall_;
    char name_;
  };
  struct Case {
    const char* name;
    char phase;  // of the destroying call: t(imer), r(eadable), w(ritable)
    bool self;
    bool waiting;  // destroys one still waiting for its turn in the phase
  };
  const Case cases[] = {
      {"a handler destroys itself when readable", 'r', true, false},
      {"a handler destroys one waiting to be readable", 'r', false, true},
      {"a handler destroys itself and one waiting to be readable", 'r', true, true},
      {"a handler destroys itself when writable", 'w', true, false},
      {"a handler destroys one waiting to be writable", 'w', false, true},
      {"a timer destroys a handler queued for both phases", 't', false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::FdSelectManager mgr(true);
    std::map<char, std::unique_ptr<Named>> handlers;
    std::map<char, std::string> got;
    char actor = 0, victim = 0;
    std::function<void(char, char)> onCall = [&](char name, char phase) {
      got[name] += phase;
      if (phase != c.phase || actor) return;
      actor = name;
      if (c.waiting) {
        for (auto& [other, h] : handlers) {
          if (!h || other == name || got[other].find(phase) != std::string::npos) continue;
          victim = other;
          h.reset();
          break;
        }
      }
      if (c.self) handlers[name].reset();
    };
    TimerFn timer;
    timer.fn = [&] { onCall('t', 't'); };
    if (c.phase == 't') timer.timer.start(0);
    for (char name : {'a', 'b', 'c'}) {
      handlers[name] = std::make_unique<Named>(&mgr, &onCall, name);
      mgr.queueReadable(handlers[name].get());
      mgr.queueWritable(handlers[name].get());
    }
    mgr.processEvents(1000);
    ASSERT_NE(actor, 0);
    EXPECT_EQ(victim != 0, c.waiting);
    for (char name : {'a', 'b', 'c'}) {
      SCOPED_TRACE(name);
      std::string expected = "rw";
      if (name == victim) expected = c.phase == 'w' ? "r" : "";
      if (name == actor && c.self) expected = c.phase == 'w' ? "rw" : "r";
      EXPECT_EQ(got[name], expected);
      EXPECT_EQ(handlers[name] != nullptr, name != victim && !(name == actor && c.self));
    }
  }
}

TEST(FdSelectManager, LosingInterestDropsTheQueuedTurn) {
  io::FdSelectManager mgr(true);
  TestHandler a(&mgr, -1, nullptr, "a");
  mgr.queueReadable(&a);
  mgr.queueWritable(&a);
  a.watch(false, true);  // still writable, no longer readable
  mgr.processEvents(1000);
  EXPECT_EQ(a.reads, 0);
  EXPECT_EQ(a.writes, 1);
}

TEST(FdSelectManager, FailingHandlerDoesNotCostOthersTheirTurn) {
  io::FdSelectManager mgr(true);
  std::string log;
  TestHandler a(&mgr, -1, &log, "a"), b(&mgr, -1, &log, "b"), c(&mgr, -1, &log, "c");
  TestHandler* handlers[] = {&a, &b, &c};
  for (TestHandler* h : handlers) {
    h->onReadable = [h] {
      if (h->reads == 1) throw plat::Exception("handler failed");
    };
    mgr.queueReadable(h);
  }
  mgr.queueWritable(&a);
  int failures = 0;
  for (int pass = 0; pass < 5; pass++) {
    try {
      mgr.processEvents(0);
    } catch (plat::Exception&) {
      failures++;
    }
  }
  // Each failed once; none lost its readable turn or the writable one.
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(a.reads, 1);
  EXPECT_EQ(b.reads, 1);
  EXPECT_EQ(c.reads, 1);
  EXPECT_EQ(a.writes, 1);
}

TEST(FdSelectManager, QueuedWorkEndsTheWaitAtOnce) {
  io::FdSelectManager mgr(true);
  TestHandler a(&mgr, -1, nullptr, "a");
  mgr.queueReadable(&a);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(mgr.processEvents(-1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(a.reads, 1);
}

// Work that queues itself again every pass (a datagram socket handing out
// its read batch) never hides a ready descriptor for more than one pass,
// and a pass with nothing queued always looks, so that draining with
// processEvents(0) until it reports nothing still sees everything.
TEST(FdSelectManager, QueuedWorkLeavesTheDescriptorsToEveryOtherPass) {
  io::FdSelectManager mgr(true);
  FdPair sock(true);
  TestHandler busy(&mgr, -1, nullptr, "busy");
  TestHandler s(&mgr, sock.fds[0], nullptr, "s");
  s.watch(true, false);
  constexpr int kPasses = 20;
  int pass = 0;
  // The last pass, one without a look, leaves nothing queued.
  busy.onReadable = [&] {
    if (pass < kPasses - 1) mgr.queueReadable(&busy);
  };
  mgr.queueReadable(&busy);
  sock.put();  // never read: ready at every look
  for (; pass < kPasses; pass++) {
    const int before = s.reads;
    EXPECT_TRUE(mgr.processEvents(-1));
    EXPECT_EQ(s.reads, before + (pass % 2 == 0 ? 1 : 0)) << pass;
  }
  EXPECT_EQ(busy.reads, kPasses);
  const int before = s.reads;
  EXPECT_TRUE(mgr.processEvents(0));
  EXPECT_EQ(s.reads, before + 1);
}

TEST(FdSelectManager, TimerBoundsTheWait) {
  io::FdSelectManager mgr(true);
  EXPECT_FALSE(mgr.processEvents(0));  // no timer, nothing ready
  TimerFn t;
  bool fired = false;
  t.fn = [&] { fired = true; };
  t.timer.start(250);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(mgr.processEvents(1000));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_TRUE(fired);
  // With no limit of its own the call returns once the timer ran.
  fired = false;
  t.timer.start(20);
  EXPECT_TRUE(mgr.processEvents(-1));
  EXPECT_TRUE(fired);
}

struct PrepareCase {
  const char* name;
  int timerMs;  // -1: no timer
  int timeoutIn;
  int timeoutOut;
  bool bound;
};

const PrepareCase kPrepareCases[] = {
    {"no timer, no limit", -1, -1, -1, false},
    {"no timer, limit", -1, 500, 500, false},
    {"timer, no limit", 100, -1, 100, true},
    {"timer sooner than limit", 100, 500, 100, true},
    {"timer later than limit", 900, 500, 500, false},
};

TEST(FdSelectManager, PrepareNarrowsTheTimeoutToTheEarliestTimer) {
  for (const PrepareCase& c : kPrepareCases) {
    SCOPED_TRACE(c.name);
    io::FdSelectManager mgr(true);
    TimerFn t;
    t.fn = [] {};
    if (c.timerMs >= 0) t.timer.start(c.timerMs);
    fd_set r, w;
    FD_ZERO(&r);
    FD_ZERO(&w);
    int maxFd = 0;
    int timeout = c.timeoutIn;
    EXPECT_EQ(mgr.prepare(&maxFd, &r, &w, nullptr, &timeout), c.bound);
    // The timer may have been read a little later than it was started.
    EXPECT_LE(timeout, c.timeoutOut);
    EXPECT_GE(timeout, c.timeoutOut < 0 ? -1 : c.timeoutOut - 5);
  }
}

TEST(FdSelectManager, PrepareAndDispatchLetAForeignLoopWait) {
  io::FdSelectManager mgr(true);
  FdPair pipe;
  FdPair sock(true);
  TestHandler reader(&mgr, pipe.fds[0], nullptr, "r");
  TestHandler writer(&mgr, sock.fds[1], nullptr, "w");
  reader.watch(true, false);
  writer.watch(false, true);
  fd_set r, w;
  FD_ZERO(&r);
  FD_ZERO(&w);
  int maxFd = 0;
  int timeout = -1;
  EXPECT_FALSE(mgr.prepare(&maxFd, &r, &w, nullptr, &timeout));
  EXPECT_TRUE(FD_ISSET(pipe.fds[0], &r));
  EXPECT_TRUE(FD_ISSET(sock.fds[1], &w));
  EXPECT_EQ(maxFd, std::max(pipe.fds[0], sock.fds[1]) + 1);
  EXPECT_EQ(timeout, -1);
  // The foreign loop waits; here the pipe is ready and the socket is not.
  pipe.put();
  FD_ZERO(&w);
  mgr.dispatch(true, &r, &w, nullptr);
  EXPECT_EQ(reader.reads, 1);
  EXPECT_EQ(writer.writes, 0);
  // A wait that reported nothing queues nothing.
  mgr.dispatch(false, &r, &w, nullptr);
  EXPECT_EQ(reader.reads, 1);
}

// A foreign loop's select cannot take descriptors above 1023: prepare
// leaves them out. The manager's own pass watches them as any other.
TEST(FdSelectManager, DescriptorsAbove1023AreWatchedByItsOwnPassOnly) {
  struct rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 1100) {
    lim.rlim_cur = std::min<rlim_t>(1100, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  FdPair pipe;
  int high = fcntl(pipe.fds[0], F_DUPFD_CLOEXEC, 1030);
  if (high < 0) GTEST_SKIP() << "cannot open descriptor 1030: " << strerror(errno);
  io::FdSelectManager mgr(true);
  TestHandler h(&mgr, high, nullptr, "h");
  h.watch(true, false);
  pipe.put();
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  int maxFd = 0;
  int timeout = 0;
  mgr.prepare(&maxFd, &r, &w, &e, &timeout);
  EXPECT_EQ(maxFd, 0);
  EXPECT_TRUE(mgr.processEvents(0));
  EXPECT_EQ(h.reads, 1);
  close(high);
}

TEST(FdSelectManager, NestedManagerServesAloneAndRestoresTheOuterOne) {
  io::FdSelectManager outer(true);
  TestHandler outerHandler(&outer, -1, nullptr, "o");
  outer.queueReadable(&outerHandler);
  TestHandler* left;
  {
    io::FdSelectManager nested(true);
    EXPECT_EQ(io::FdManager::current(), &nested);
    left = new TestHandler(&nested, -1, nullptr, "n");
    nested.queueReadable(left);
    nested.processEvents(0);
    EXPECT_EQ(left->reads, 1);
    EXPECT_EQ(outerHandler.reads, 0);
  }
  EXPECT_EQ(left->told, 1);
  delete left;  // must not touch the dead manager
  EXPECT_EQ(io::FdManager::current(), &outer);
  outer.processEvents(0);
  EXPECT_EQ(outerHandler.reads, 1);
}

struct CountingKick : io::FdKickerCallback {
  int calls = 0;
  int bytes = 0;
  bool drain = true;
  void kicked(io::FdKicker* kicker, rdr::InStream& in) override {
    calls++;
    if (drain) {
      int before = in.pos();
      io::drainInput(kicker);
      bytes += in.pos() - before;
    } else {
      in.readU8();  // one byte per call, then BlockException ends the call
      bytes++;
    }
  }
};

TEST(FdKicker, TwoKicksGiveOneCallAndDrainConsumesBoth) {
  io::FdSelectManager mgr(true);
  CountingKick cb;
  io::FdKicker kicker(&cb);
  kicker.kick();
  kicker.kick();
  EXPECT_TRUE(kicker.hasInput());
  EXPECT_TRUE(mgr.processEvents(1000));
  EXPECT_EQ(cb.calls, 1);
  EXPECT_EQ(cb.bytes, 2);
  EXPECT_FALSE(kicker.hasInput());
  EXPECT_FALSE(mgr.processEvents(0));
}

TEST(FdKicker, CallbackReadingPastTheBytesEndsQuietly) {
  io::FdSelectManager mgr(true);
  CountingKick cb;
  cb.drain = false;
  io::FdKicker kicker(&cb);
  kicker.kick(7);
  mgr.processEvents(1000);
  EXPECT_EQ(cb.bytes, 1);
  EXPECT_FALSE(kicker.hasInput());
}

TEST(FdKicker, KickFromAnotherThreadWakesAnUnboundedWait) {
  io::FdSelectManager mgr(true);
  CountingKick cb;
  io::FdKicker kicker(&cb);
  std::thread other([&] { kicker.kick(); });
  while (cb.calls == 0)
    mgr.processEvents(-1);
  other.join();
  EXPECT_EQ(cb.calls, 1);
}

TEST(FdKicker, OutlivingItsManagerIsSafe) {
  CountingKick cb;
  std::unique_ptr<io::FdKicker> kicker;
  {
    io::FdSelectManager mgr(true);
    kicker = std::make_unique<io::FdKicker>(&cb);
  }
  kicker.reset();
  SUCCEED();
}

void onSignal(int) {}

TEST(FdSelectManager, SignalInterruptingAnUnboundedWaitEndsThePass) {
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: select returns EINTR
  struct sigaction old;
  sigaction(SIGUSR1, &sa, &old);
  io::FdSelectManager mgr(true);
  std::atomic<bool> done{false};
  pthread_t self = pthread_self();
  // Keeps signalling until the wait has ended, whenever it began.
  std::thread other([&] {
    while (!done) {
      pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_TRUE(mgr.processEvents(-1));
  done = true;
  other.join();
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
