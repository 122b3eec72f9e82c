/*
 * Drives the table of functions through which Avahi sets timers and descriptor watches, with
 * FdSelectManager as the event loop behind it and no daemon involved. Timeouts are computed
 * against a wall clock pinned through TimerClock, so delays come out as exact numbers. Fired is
 * the user data for both kinds of callback: it records what was reported and can free the timeout
 * or watch from inside the callback. Each test that needs a loop builds it before creating a
 * timeout or watch, and callbacks are expected only while the test calls processEvents.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "io/FdSelectManager.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "zeroconf/AvahiPoll.h"

namespace {

// System time, 100-ns units since 1601, standing still for the test.
int64_t gNow = 0;
int64_t fixedWall() {
  return gNow;
}

// Pins the wall clock for one scope. The time is set before the function is installed, so
// fixedWall cannot hand out the initial 0.
struct FixedClock {
  FixedClock() {
    gNow = plat::timeFromUnix(1700000000);
    plat::TimerClock::setWall(fixedWall);
  }
  ~FixedClock() { plat::TimerClock::setWall(nullptr); }
};

timeval unixTime(long long sec, long long usec) {
  timeval tv;
  tv.tv_sec = time_t(sec);
  tv.tv_usec = suseconds_t(usec);
  return tv;
}

TEST(AvahiPoll, DelayIsRoundedUp) {
  const int64_t now = plat::timeFromUnix(1700000000);
  struct Case {
    const char* what;
    timeval when;
    int ms;
  };
  // Rounding 1.5 ms down would wake the loop before the time has come, so it gives 2. Three days
  // are 259,200,000 ms and fit an int; 40 days are 3,456,000,000 ms, above INT_MAX
  // (2,147,483,647), so the result is capped instead of wrapping.
  const Case cases[] = {
      {"1.5 ms ahead", unixTime(1700000000, 1500), 2},
      {"1 us ahead", unixTime(1700000000, 1), 1},
      {"exactly 1 ms", unixTime(1700000000, 1000), 1},
      {"now", unixTime(1700000000, 0), 0},
      {"past", unixTime(1699999990, 0), 0},
      {"three days", unixTime(1700000000 + 3 * 86400, 0), 3 * 86400 * 1000},
      {"beyond int", unixTime(1700000000 + 40LL * 86400, 0), INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zeroconf::delayUntil(c.when, now), c.ms);
  }
}

// The callbacks are static because Avahi takes plain function pointers; self is cast back to the
// Fired given at creation, which must outlive the timeout or watch.
struct Fired {
  static void timeout(AvahiTimeout* t, void* self) {
    auto* f = static_cast<Fired*>(self);
    f->count++;
    if (f->freeInside) f->poll->timeout_free(t);
  }
  static void watch(AvahiWatch* w, int fd, AvahiWatchEvent event, void* self) {
    auto* f = static_cast<Fired*>(self);
    f->events.push_back(event);
    // Read during the callback because the event is held only then: once processEvents has
    // returned, the same call gives 0 again.
    f->seen.push_back(f->poll->watch_get_events(w));
    f->fds.push_back(fd);
    if (f->freeInside) f->poll->watch_free(w);
  }
  const AvahiPoll* poll = zeroconf::eventLoopPoll();
  int count = 0;
  bool freeInside = false;
  std::vector<int> events, seen, fds;
};

TEST(AvahiPoll, TimeoutsStartFireAndStop) {
  io::FdSelectManager loop(true);
  FixedClock clock;
  Fired f;
  const AvahiPoll* p = f.poll;
  timeval ahead = unixTime(1700000000, 1500);
  AvahiTimeout* t = p->timeout_new(p, &ahead, &Fired::timeout, &f);
  EXPECT_EQ(zeroconf::timeoutDelayMs(t), 2);
  // No time: stopped.
  p->timeout_update(t, nullptr);
  // -1 means not armed, as opposed to 0, which means due at once.
  EXPECT_EQ(zeroconf::timeoutDelayMs(t), -1);
  // 1000 seconds before the pinned time. The delay is clamped to 0, so a pass that does not wait
  // is enough to fire it.
  timeval past = unixTime(1699999000, 0);
  p->timeout_update(t, &past);
  EXPECT_EQ(zeroconf::timeoutDelayMs(t), 0);
  loop.processEvents(0);
  EXPECT_EQ(f.count, 1);
  // Fired once; Avahi re-arms through timeout_update.
  loop.processEvents(0);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(zeroconf::timeoutDelayMs(t), -1);
  p->timeout_free(t);
  AvahiTimeout* stopped = p->timeout_new(p, nullptr, &Fired::timeout, &f);
  EXPECT_EQ(zeroconf::timeoutDelayMs(stopped), -1);
  p->timeout_free(stopped);
  // Freed from inside its own callback: deleted once the callback is done.
  f.freeInside = true;
  // The returned pointer is dropped on purpose: the callback frees the timeout, so nothing may use
  // it after the pass.
  p->timeout_new(p, &past, &Fired::timeout, &f);
  loop.processEvents(0);
  EXPECT_EQ(f.count, 2);
}

TEST(AvahiPoll, WatchesGetInAndOut) {
  io::FdSelectManager loop(true);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Fired f;
  const AvahiPoll* p = f.poll;
  AvahiWatch* w = p->watch_new(p, fds[0], AVAHI_WATCH_IN, &Fired::watch, &f);
  EXPECT_EQ(p->watch_get_events(w), 0);
  loop.processEvents(0);
  EXPECT_TRUE(f.events.empty());
  // Makes fds[0] readable. The byte stays unread until the end of the test, so the descriptor
  // remains readable through all later steps.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop.processEvents(100);
  ASSERT_EQ(f.events, std::vector<int>{AVAHI_WATCH_IN});
  EXPECT_EQ(f.seen, std::vector<int>{AVAHI_WATCH_IN});
  EXPECT_EQ(f.fds, std::vector<int>{fds[0]});
  EXPECT_EQ(p->watch_get_events(w), 0);
  // A writable socket is reported at once.
  p->watch_update(w, AVAHI_WATCH_OUT);
  f.events.clear();
  f.seen.clear();
  loop.processEvents(100);
  ASSERT_FALSE(f.events.empty());
  // Only the first entry is compared, so the result does not depend on how often the writable
  // socket is reported within the call.
  EXPECT_EQ(f.events[0], AVAHI_WATCH_OUT);
  EXPECT_EQ(f.seen[0], AVAHI_WATCH_OUT);
  // The socket is still both readable and writable; with no events asked for, the watch must stay
  // silent all the same.
  p->watch_update(w, AvahiWatchEvent(0));
  f.events.clear();
  loop.processEvents(0);
  EXPECT_TRUE(f.events.empty());
  p->watch_free(w);
  // Freed from inside its own callback; the descriptor stays open.
  f.freeInside = true;
  p->watch_new(p, fds[0], AVAHI_WATCH_IN, &Fired::watch, &f);
  loop.processEvents(100);
  EXPECT_EQ(f.events.size(), 1u);
  // The unread byte would make a surviving watch fire again, so a count that stays at 1 shows that
  // it is gone.
  for (int i = 0; i < 3; i++)
    loop.processEvents(0);
  EXPECT_EQ(f.events.size(), 1u);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  close(fds[0]);
  close(fds[1]);
}

TEST(AvahiPoll, WatchOutlivesItsLoop) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Fired f;
  const AvahiPoll* p = f.poll;
  AvahiWatch* w;
  {
    // The inner scope destroys the loop while the watch still exists. Updating and freeing the
    // watch afterwards must not reach for that loop.
    io::FdSelectManager loop(true);
    w = p->watch_new(p, fds[0], AVAHI_WATCH_IN, &Fired::watch, &f);
  }
  p->watch_update(w, AVAHI_WATCH_OUT);
  p->watch_free(w);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
