#include "zeroconf/AvahiPoll.h"

#include <limits.h>

#include "io/FdHandler.h"
#include "io/FdManager.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace zeroconf {

namespace {

plat::LogSrc vlog("AvahiRegistration");

// One watched descriptor of Avahi's. The descriptor is Avahi's: never
// closed here.
class AvahiHandler : public io::FdHandler, private plat::Timer::Callback {
 public:
  AvahiHandler(int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
      : io::FdHandler(fd, false),
        manager_(io::FdManager::current()),
        callback_(callback),
        userdata_(userdata),
        reap_(this) {
    if (manager_) manager_->registerHandler(this, true);
    update(events);
  }
  ~AvahiHandler() override { withdraw(); }

  void update(AvahiWatchEvent events) {
    if (!manager_ || dead_) return;
    read_ = (events & AVAHI_WATCH_IN) != 0;
    write_ = (events & AVAHI_WATCH_OUT) != 0;
    manager_->setInterest(this, read_, write_, false, false, false);
  }
  AvahiWatchEvent delivered() const { return AvahiWatchEvent(delivering_); }

  // Inside its own callback the handler only leaves the loop; it is deleted
  // once the callback has returned.
  void free() {
    withdraw();
    if (delivering_)
      dead_ = true;
    else
      delete this;
  }

  void readable() override { deliver(AVAHI_WATCH_IN); }
  void writable() override { deliver(AVAHI_WATCH_OUT); }
  void fdManagerDestroyed() override {
    manager_ = nullptr;
    read_ = write_ = false;
  }

 private:
  void withdraw() {
    if (!manager_) return;
    if (read_ || write_) manager_->setInterest(this, false, false, false, false, false);
    read_ = write_ = false;
    manager_->registerHandler(this, false);
    manager_ = nullptr;
  }

  void deliver(AvahiWatchEvent event) {
    if (dead_) return;
    delivering_ = event;
    try {
      callback_(reinterpret_cast<AvahiWatch*>(this), fd_, event, userdata_);
    } catch (...) {
      finishDelivery();
      throw;
    }
    finishDelivery();
  }

  // The loop still holds this handler's call: the deletion waits for a
  // zero-delay timer.
  void finishDelivery() {
    delivering_ = 0;
    if (dead_) reap_.start(0);
  }

  bool handleTimeout(plat::Timer*) override {
    delete this;
    return false;
  }

  io::FdManager* manager_;  // not owned; null once it is gone
  AvahiWatchCallback callback_;
  void* userdata_;  // Avahi's
  plat::Timer reap_;
  int delivering_ = 0;
  bool read_ = false;
  bool write_ = false;
  bool dead_ = false;
};

// One timeout of Avahi's on the thread's timers.
class AvahiTimer : private plat::Timer::Callback {
 public:
  AvahiTimer(AvahiTimeoutCallback callback, void* userdata)
      : timer_(this), callback_(callback), userdata_(userdata) {}

  void update(const struct timeval* when) {
    if (!when) {
      timer_.stop();
      return;
    }
    timer_.start(delayUntil(*when, plat::TimerClock::wall()));
  }
  int delayMs() const { return timer_.isRunning() ? timer_.getInterval() : -1; }

  void free() {
    timer_.stop();
    if (firing_)
      dead_ = true;
    else
      delete this;
  }

 private:
  bool handleTimeout(plat::Timer*) override {
    firing_ = true;
    try {
      callback_(reinterpret_cast<AvahiTimeout*>(this), userdata_);
    } catch (...) {
      firing_ = false;
      if (dead_) delete this;
      throw;
    }
    firing_ = false;
    // The timer manager does not touch a timer whose callback returned
    // false, so it may go here.
    if (dead_) delete this;
    return false;
  }

  plat::Timer timer_;
  AvahiTimeoutCallback callback_;
  void* userdata_;  // Avahi's
  bool firing_ = false;
  bool dead_ = false;
};

AvahiHandler* handler(AvahiWatch* w) {
  return reinterpret_cast<AvahiHandler*>(w);
}

AvahiTimer* timer(AvahiTimeout* t) {
  return reinterpret_cast<AvahiTimer*>(t);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
  if (!io::FdManager::current()) vlog.error("watch_new: no event loop on this thread");
  return reinterpret_cast<AvahiWatch*>(new AvahiHandler(fd, events, callback, userdata));
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
  handler(w)->update(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) {
  return handler(w)->delivered();
}

void watchFree(AvahiWatch* w) {
  handler(w)->free();
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when,
                         AvahiTimeoutCallback callback, void* userdata) {
  auto* t = new AvahiTimer(callback, userdata);
  t->update(when);
  return reinterpret_cast<AvahiTimeout*>(t);
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* when) {
  timer(t)->update(when);
}

void timeoutFree(AvahiTimeout* t) {
  timer(t)->free();
}

const AvahiPoll kPoll = {
    nullptr, watchNew, watchUpdate, watchGetEvents, watchFree, timeoutNew, timeoutUpdate, timeoutFree,
};

}  // namespace

const AvahiPoll* eventLoopPoll() {
  return &kPoll;
}

int timeoutDelayMs(const AvahiTimeout* t) {
  return reinterpret_cast<const AvahiTimer*>(t)->delayMs();
}

int delayUntil(const struct timeval& when, long long now) {
  const long long at = plat::timeFromTimeval(when.tv_sec, when.tv_usec);
  if (at <= now) return 0;
  const long long units = at - now;
  if (units > (long long)(INT_MAX - 1) * 10000) return INT_MAX;
  return int((units + 9999) / 10000);
}

}  // namespace zeroconf
