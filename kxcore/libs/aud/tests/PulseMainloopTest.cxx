// PulseAudio's main loop on the thread's event loop: what the library's
// descriptor watches, timers and deferred events see, through the thread's
// loop and through the blocking wait.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PulseDaemon.h"
#include "PulseTestSupport.h"
#include "aud/unix/PulseMainloop.h"
#include "io/FdSelectManager.h"
#include "plat/Time.h"

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

struct Seen {
  std::vector<int> flags;
  int destroyed = 0;
};

void onIo(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t flags, void* userdata) {
  static_cast<Seen*>(userdata)->flags.push_back(int(flags));
}

void onIoDestroy(pa_mainloop_api*, pa_io_event*, void* userdata) {
  static_cast<Seen*>(userdata)->destroyed++;
}

struct IoCase {
  const char* name;
  int events;
  bool writeEnd;           // watch the pipe's write end (always writable)
  std::vector<int> flags;  // what one cycle reports
};

// A readable read end, a writable write end, and the flags as the library
// asked for them.
TEST(PulseMainloop, IoEventsAreWatchedAndReportedByTheirFlags) {
  const IoCase cases[] = {
      {"input", PA_IO_EVENT_INPUT, false, {PA_IO_EVENT_INPUT}},
      {"hang-up only reads as hang-up", PA_IO_EVENT_HANGUP, false, {PA_IO_EVENT_HANGUP}},
      {"error only reads as error", PA_IO_EVENT_ERROR, false, {PA_IO_EVENT_ERROR}},
      {"hang-up with output watches writing only",
       PA_IO_EVENT_HANGUP | PA_IO_EVENT_OUTPUT,
       true,
       {PA_IO_EVENT_OUTPUT}},
      {"hang-up with output ignores a readable end",
       PA_IO_EVENT_HANGUP | PA_IO_EVENT_OUTPUT,
       false,
       {}},
      {"nothing asked", 0, false, {}},
      {"output", PA_IO_EVENT_OUTPUT, true, {PA_IO_EVENT_OUTPUT}},
  };
  for (bool blocking : {true, false}) {
    for (const IoCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (blocking ? ", blocking wait" : ", thread's loop"));
      io::FdSelectManager loop(io::FdManager::current() != nullptr);
      Pipe p;
      ASSERT_EQ(write(p.fds[1], "x", 1), 1);
      Seen seen;
      {
        aud::PulseMainloop ml;
        pa_mainloop_api* api = ml.api();
        pa_io_event* e = api->io_new(api, c.writeEnd ? p.fds[1] : p.fds[0],
                                     pa_io_event_flags_t(c.events), onIo, &seen);
        api->io_set_destroy(e, onIoDestroy);
        if (blocking)
          ml.iterate(0);
        else
          loop.processEvents(0);
        EXPECT_EQ(seen.flags, c.flags);
        // Disabled: nothing more.
        seen.flags.clear();
        api->io_enable(e, PA_IO_EVENT_NULL);
        ml.iterate(0);
        loop.processEvents(0);
        EXPECT_TRUE(seen.flags.empty());
        EXPECT_EQ(ml.ioEventCount(), 1u);
      }
      // The loop freed the event with its destroy callback.
      EXPECT_EQ(seen.destroyed, 1);
    }
  }
}

// The wait polls: a descriptor above select()'s 1023 is watched as any
// other.
TEST(PulseMainloop, HighDescriptorsAreWatched) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 1501) GTEST_SKIP() << "the descriptor limit is below 1501";
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  Pipe p;
  ASSERT_EQ(write(p.fds[1], "x", 1), 1);
  const int high = dup2(p.fds[0], 1500);
  ASSERT_EQ(high, 1500);
  Seen seen;
  {
    aud::PulseMainloop ml;
    pa_mainloop_api* api = ml.api();
    api->io_new(api, high, PA_IO_EVENT_INPUT, onIo, &seen);
    ml.iterate(5000);
    EXPECT_EQ(seen.flags.size(), 1u);
  }
  close(high);
}

struct TimeSeen {
  int fired = 0;
  int64_t deadline = 0;
};

void onTime(pa_mainloop_api*, pa_time_event*, const struct timeval* tv, void* userdata) {
  auto* s = static_cast<TimeSeen*>(userdata);
  s->fired++;
  s->deadline = plat::timeFromTimeval(tv->tv_sec, tv->tv_usec);
}

struct timeval inMs(int ms) {
  return plat::timeToTimeval(plat::timeNow() + int64_t(ms) * 10000);
}

TEST(PulseMainloop, TimeEventsFireOnceWithTheirDeadline) {
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking wait" : "thread's loop");
    io::FdSelectManager loop(io::FdManager::current() != nullptr);
    aud::PulseMainloop ml;
    pa_mainloop_api* api = ml.api();
    TimeSeen past;
    TimeSeen later;
    TimeSeen disarmed;
    struct timeval pastTv = inMs(-50);
    struct timeval laterTv = inMs(40);
    api->time_new(api, &pastTv, onTime, &past);
    api->time_new(api, &laterTv, onTime, &later);
    pa_time_event* d = api->time_new(api, &pastTv, onTime, &disarmed);
    api->time_restart(d, nullptr);
    const int64_t t0 = plat::monoTime();
    for (int i = 0; i < 100 && later.fired == 0; i++) {
      if (blocking)
        ml.iterate(-1);
      else
        loop.processEvents(-1);
    }
    EXPECT_GE((plat::monoTime() - t0) / 10000, 35);
    EXPECT_EQ(past.fired, 1);
    EXPECT_EQ(later.fired, 1);
    EXPECT_EQ(disarmed.fired, 0);
    EXPECT_EQ(past.deadline, plat::timeFromTimeval(pastTv.tv_sec, pastTv.tv_usec));
    // One-shot: nothing fires again.
    ml.iterate(20);
    loop.processEvents(20);
    EXPECT_EQ(past.fired + later.fired, 2);
    EXPECT_EQ(ml.timeEventCount(), 3u);
  }
}

struct DeferSeen {
  int ran = 0;
  pa_defer_event* self = nullptr;
  bool disableSelf = false;
};

void onDefer(pa_mainloop_api* api, pa_defer_event* e, void* userdata) {
  auto* s = static_cast<DeferSeen*>(userdata);
  s->ran++;
  if (s->disableSelf) api->defer_enable(e, 0);
}

TEST(PulseMainloop, DeferredEventsRunWhileEnabled) {
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  aud::PulseMainloop ml;
  pa_mainloop_api* api = ml.api();
  DeferSeen enabled;
  DeferSeen disabled;
  DeferSeen once;
  once.disableSelf = true;
  api->defer_new(api, onDefer, &enabled);
  pa_defer_event* d = api->defer_new(api, onDefer, &disabled);
  api->defer_enable(d, 0);
  api->defer_new(api, onDefer, &once);
  // An enabled event makes the blocking wait return at once.
  const int64_t t0 = plat::monoTime();
  ml.iterate(-1);
  ml.iterate(5000);
  EXPECT_LT((plat::monoTime() - t0) / 10000, 1000);
  loop.processEvents(0);
  loop.processEvents(0);
  EXPECT_EQ(enabled.ran, 4);
  EXPECT_EQ(disabled.ran, 0);
  EXPECT_EQ(once.ran, 1);
  EXPECT_EQ(ml.deferEventCount(), 3u);
}

void onAlarm(int) {}

TEST(PulseMainloop, ASignalDoesNotFailTheWait) {
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  aud::PulseMainloop ml;
  struct sigaction sa = {};
  sa.sa_handler = onAlarm;  // no SA_RESTART: select() sees EINTR
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  struct itimerval it = {};
  it.it_value.tv_usec = 20000;
  setitimer(ITIMER_REAL, &it, nullptr);
  EXPECT_NO_THROW(ml.iterate(300));
  sigaction(SIGALRM, &old, nullptr);
}

TEST(PulseMainloop, WaitTimeIsReadOnceAtConstruction) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 200}, {"0", 0}, {"5000", 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "default");
    std::unique_ptr<pulsetest::ScopedParam> p;
    if (c.value) p = std::make_unique<pulsetest::ScopedParam>("_PulseWaitTime", c.value);
    io::FdSelectManager loop(io::FdManager::current() != nullptr);
    aud::PulseMainloop ml;
    EXPECT_EQ(ml.waitMs(), c.expected);
  }
}

TEST(PulseMainloopDeathTest, ForeignRecordsAndQuitAreInvariants) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        io::FdSelectManager loop(io::FdManager::current() != nullptr);
        aud::PulseMainloop ml;
        pa_mainloop_api foreign = *ml.api();
        foreign.userdata = &foreign;
        foreign.defer_new(&foreign, onDefer, nullptr);
      },
      "a->userdata == &mainloopUserdata");
  EXPECT_DEATH(
      {
        io::FdSelectManager loop(io::FdManager::current() != nullptr);
        aud::PulseMainloop ml;
        ml.api()->quit(ml.api(), 0);
      },
      "Assertion 'false' failed");
}

}  // namespace
