#include "aud/unix/PulseMainloop.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>

#include <vector>

#include "aud/unix/PulseApi.h"
#include "io/FdHandler.h"
#include "io/FdManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/ThreadSafeParamGetter.h"
#include "plat/Time.h"
#include "plat/Timer.h"

namespace aud {

namespace {

plat::IntParameter pulseWaitTime("_PulseWaitTime", "", 200, true, nullptr, 0, INT_MAX);
plat::ThreadSafeParamGetter<int> pulseWaitTimeGetter(pulseWaitTime);

// The userdata of every loop's api record: the record of a loop of ours is
// told from a foreign one by it.
char mainloopUserdata;

constexpr int64_t kDisarmed = INT64_MAX;
constexpr int64_t kUnitsPerMs = 10000;

// Milliseconds from now to a deadline (100-ns units), rounded up, 0 once it
// has passed, at most INT_MAX.
int msUntil(int64_t deadline, int64_t now) {
  if (deadline <= now) return 0;
  int64_t ms = (deadline - now + kUnitsPerMs - 1) / kUnitsPerMs;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

struct Interest {
  bool read;
  bool write;
};

Interest interestOf(int events) {
  const bool output = (events & PA_IO_EVENT_OUTPUT) != 0;
  if (events & PA_IO_EVENT_INPUT) return {true, output};
  if (events & (PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR)) return {!output, output};
  return {false, output};
}

// What a readable descriptor is reported as.
pa_io_event_flags_t readFlagOf(int events) {
  if (events & PA_IO_EVENT_INPUT) return PA_IO_EVENT_INPUT;
  if (events & PA_IO_EVENT_HANGUP) return PA_IO_EVENT_HANGUP;
  return PA_IO_EVENT_ERROR;
}

PulseMainloop* loopOf(pa_mainloop_api* a) {
  // The record is the loop's first member.
  return reinterpret_cast<PulseMainloop*>(a);
}

void checkApi(pa_mainloop_api* a) {
  PLAT_ASSERT(a->userdata == &mainloopUserdata);
}

}  // namespace

}  // namespace aud

// The library's event types, named as it declares them.
struct pa_io_event : io::FdHandler, plat::NonCopyable {
  pa_io_event(aud::PulseMainloop* l, int fd, pa_io_event_cb_t cb, void* data)
      : io::FdHandler(fd, false),
        loop(l),
        manager(io::FdManager::current()),
        callback(cb),
        userdata(data) {
    if (manager) manager->registerHandler(this, true);
  }

  // The callback may free the event: nothing is touched after it.
  void readable() override { callback(loop->api(), this, fd_, aud::readFlagOf(events), userdata); }
  void writable() override { callback(loop->api(), this, fd_, PA_IO_EVENT_OUTPUT, userdata); }
  void fdManagerDestroyed() override { manager = nullptr; }

  aud::PulseMainloop* loop;  // not owned; outlives the event
  io::FdManager* manager;    // not owned; null once it is gone
  int events = 0;
  pa_io_event_cb_t callback;
  pa_io_event_destroy_cb_t destroyCallback = nullptr;
  void* userdata;  // the library's
};

struct pa_time_event : plat::Timer::Callback, plat::NonCopyable {
  pa_time_event(aud::PulseMainloop* l, pa_time_event_cb_t cb, void* data)
      : loop(l), timer(this), callback(cb), userdata(data) {}

  bool armed() const { return timer.isRunning(); }
  void fire() {
    struct timeval tv = plat::timeToTimeval(deadline);
    callback(loop->api(), this, &tv, userdata);
  }
  // The timer is already off its manager here; the deadline stays.
  bool handleTimeout(plat::Timer*) override {
    fire();
    return false;
  }

  aud::PulseMainloop* loop;  // not owned; outlives the event
  plat::Timer timer;
  int64_t deadline = aud::kDisarmed;  // system time
  pa_time_event_cb_t callback;
  pa_time_event_destroy_cb_t destroyCallback = nullptr;
  void* userdata;  // the library's
};

struct pa_defer_event : plat::Timer::Callback, plat::NonCopyable {
  pa_defer_event(aud::PulseMainloop* l, pa_defer_event_cb_t cb, void* data)
      : loop(l), timer(this), callback(cb), userdata(data) {}

  bool enabled() const { return timer.isRunning(); }
  // Once in every pass of the thread's loop while enabled; the timer is
  // re-armed first, since the callback may disable or free the event.
  bool handleTimeout(plat::Timer*) override {
    timer.start(0);
    callback(loop->api(), this, userdata);
    return false;
  }

  aud::PulseMainloop* loop;  // not owned; outlives the event
  plat::Timer timer;
  pa_defer_event_cb_t callback;
  pa_defer_event_destroy_cb_t destroyCallback = nullptr;
  void* userdata;  // the library's
};

namespace aud {

struct PulseMainloopOps {
  static pa_io_event* ioNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t events,
                            pa_io_event_cb_t cb, void* userdata) {
    checkApi(a);
    PulseMainloop* loop = loopOf(a);
    auto* e = new pa_io_event(loop, fd, cb, userdata);
    loop->ioEvents_.insert(e);
    if (events != 0) ioEnable(e, events);
    return e;
  }

  static void ioEnable(pa_io_event* e, pa_io_event_flags_t events) {
    e->events = events;
    Interest in = interestOf(events);
    if (e->manager) e->manager->setInterest(e, in.read, in.write, false, false, false);
    if (!in.read) e->loop->readReady_.erase(e);
    if (!in.write) e->loop->writeReady_.erase(e);
  }

  static void ioFree(pa_io_event* e) {
    if (e->manager) {
      if (e->events != 0) e->manager->setInterest(e, false, false, false, false, false);
      e->manager->registerHandler(e, false);
      e->manager = nullptr;
    }
    if (e->destroyCallback) e->destroyCallback(e->loop->api(), e, e->userdata);
    PulseMainloop* loop = e->loop;
    loop->ioEvents_.erase(e);
    loop->readReady_.erase(e);
    loop->writeReady_.erase(e);
    delete e;
  }

  static void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroyCallback = cb; }

  static pa_time_event* timeNew(pa_mainloop_api* a, const struct timeval* tv, pa_time_event_cb_t cb,
                                void* userdata) {
    checkApi(a);
    PulseMainloop* loop = loopOf(a);
    auto* e = new pa_time_event(loop, cb, userdata);
    loop->timeEvents_.insert(e);
    if (tv) timeRestart(e, tv);
    return e;
  }

  static void timeRestart(pa_time_event* e, const struct timeval* tv) {
    if (!tv) {
      e->timer.stop();
      e->deadline = kDisarmed;
      e->loop->dueTimeEvents_.erase(e);
      return;
    }
    e->deadline = plat::timeFromTimeval(tv->tv_sec, tv->tv_usec);
    e->timer.start(msUntil(e->deadline, plat::timeNow()));
  }

  static void timeFree(pa_time_event* e) {
    if (e->destroyCallback) e->destroyCallback(e->loop->api(), e, e->userdata);
    PulseMainloop* loop = e->loop;
    loop->timeEvents_.erase(e);
    loop->dueTimeEvents_.erase(e);
    e->timer.stop();
    delete e;
  }

  static void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) {
    e->destroyCallback = cb;
  }

  static pa_defer_event* deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
    checkApi(a);
    PulseMainloop* loop = loopOf(a);
    auto* e = new pa_defer_event(loop, cb, userdata);
    loop->deferEvents_.insert(e);
    e->timer.start(0);
    return e;
  }

  static void deferEnable(pa_defer_event* e, int enable) {
    if (enable) {
      e->timer.start(0);
    } else {
      e->timer.stop();
      e->loop->deferToRun_.erase(e);
    }
  }

  static void deferFree(pa_defer_event* e) {
    if (e->destroyCallback) e->destroyCallback(e->loop->api(), e, e->userdata);
    PulseMainloop* loop = e->loop;
    loop->deferEvents_.erase(e);
    loop->deferToRun_.erase(e);
    e->timer.stop();
    delete e;
  }

  static void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) {
    e->destroyCallback = cb;
  }

  static void quit(pa_mainloop_api*, int) { PLAT_ASSERT(false); }
};

PulseMainloop::PulseMainloop() : waitMs_(pulseWaitTimeGetter.get()) {
  api_.userdata = &mainloopUserdata;
  api_.io_new = PulseMainloopOps::ioNew;
  api_.io_enable = PulseMainloopOps::ioEnable;
  api_.io_free = PulseMainloopOps::ioFree;
  api_.io_set_destroy = PulseMainloopOps::ioSetDestroy;
  api_.time_new = PulseMainloopOps::timeNew;
  api_.time_restart = PulseMainloopOps::timeRestart;
  api_.time_free = PulseMainloopOps::timeFree;
  api_.time_set_destroy = PulseMainloopOps::timeSetDestroy;
  api_.defer_new = PulseMainloopOps::deferNew;
  api_.defer_enable = PulseMainloopOps::deferEnable;
  api_.defer_free = PulseMainloopOps::deferFree;
  api_.defer_set_destroy = PulseMainloopOps::deferSetDestroy;
  api_.quit = PulseMainloopOps::quit;
}

PulseMainloop::~PulseMainloop() {
  while (!ioEvents_.empty())
    PulseMainloopOps::ioFree(*ioEvents_.begin());
  while (!timeEvents_.empty())
    PulseMainloopOps::timeFree(*timeEvents_.begin());
  while (!deferEvents_.empty())
    PulseMainloopOps::deferFree(*deferEvents_.begin());
}

void PulseMainloop::iterate(int timeoutMs) {
  // poll, not select: the server's descriptors may lie above 1023.
  std::vector<pollfd> fds;
  std::vector<pa_io_event*> watched;
  for (pa_io_event* e : ioEvents_) {
    const int fd = e->getFd();
    Interest in = interestOf(e->events);
    if (fd < 0 || !(in.read || in.write)) continue;
    fds.push_back({fd, short((in.read ? POLLIN : 0) | (in.write ? POLLOUT : 0)), 0});
    watched.push_back(e);
  }

  // The library's own bound: at once while deferred work waits, else its
  // earliest timer.
  int own = -1;
  for (pa_defer_event* e : deferEvents_) {
    if (e->enabled()) own = 0;
  }
  if (own < 0) {
    const int64_t now = plat::timeNow();
    for (pa_time_event* e : timeEvents_) {
      if (!e->armed()) continue;
      const int ms = msUntil(e->deadline, now);
      if (own < 0 || ms < own) own = ms;
    }
  }
  int timeout = timeoutMs;
  if (timeout < 0 || (own >= 0 && own < timeout)) timeout = own;

  // The wait may end a little early: a whole extra millisecond makes sure
  // that a timer due at the end has come due.
  int ms = timeout;
  if (ms >= 1 && ms <= INT_MAX - 1) ms++;
  int ready = poll(fds.data(), nfds_t(fds.size()), timeout < 0 ? -1 : ms);
  if (ready < 0) {
    if (errno != EINTR) throw plat::SystemException("poll", errno);
    ready = 0;
  }

  if (ready > 0) {
    // As select reports them: an error or a hang-up is ready both ways.
    constexpr short kFailed = POLLERR | POLLHUP | POLLNVAL;
    for (size_t i = 0; i < fds.size(); i++) {
      const short got = fds[i].revents;
      if ((fds[i].events & POLLIN) && (got & (POLLIN | kFailed))) readReady_.insert(watched[i]);
      if ((fds[i].events & POLLOUT) && (got & (POLLOUT | kFailed))) writeReady_.insert(watched[i]);
    }
  }
  const int64_t now = plat::timeNow();
  for (pa_time_event* e : timeEvents_) {
    if (e->armed() && e->deadline <= now) dueTimeEvents_.insert(e);
  }
  deferToRun_.clear();
  for (pa_defer_event* e : deferEvents_) {
    if (e->enabled()) deferToRun_.insert(e);
  }

  // Each event leaves its set before it runs; what a callback disables or
  // frees leaves the sets and does not run.
  while (!deferToRun_.empty()) {
    pa_defer_event* e = *deferToRun_.begin();
    deferToRun_.erase(deferToRun_.begin());
    e->callback(&api_, e, e->userdata);
  }
  while (!dueTimeEvents_.empty()) {
    pa_time_event* e = *dueTimeEvents_.begin();
    dueTimeEvents_.erase(dueTimeEvents_.begin());
    e->timer.stop();
    e->fire();
  }
  while (!readReady_.empty()) {
    pa_io_event* e = *readReady_.begin();
    readReady_.erase(readReady_.begin());
    e->readable();
  }
  while (!writeReady_.empty()) {
    pa_io_event* e = *writeReady_.begin();
    writeReady_.erase(writeReady_.begin());
    e->writable();
  }
}

int64_t PulseMainloop::waitDeadline() const {
  const int64_t start = plat::monoTime();
  return waitMs_ < 0 ? start : start + int64_t(waitMs_) * kUnitsPerMs;
}

void PulseMainloop::waitStep(int64_t deadline) {
  const int64_t now = plat::monoTime();
  if (now >= deadline) throw PulseException("Timed out waiting for PulseAudio");
  iterate(msUntil(deadline, now));
}

void PulseMainloop::waitOperation(pa_operation* op) {
  const int64_t deadline = waitDeadline();
  for (;;) {
    switch (pa_operation_get_state(op)) {
      case PA_OPERATION_DONE:
        return;
      case PA_OPERATION_CANCELLED:
        throw PulseCancelled();
      default:
        break;
    }
    waitStep(deadline);
  }
}

}  // namespace aud
