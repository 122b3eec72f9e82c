#include "os/PowerMonitor.h"

#include "os/ResumeMonitor.h"
#include "plat/TimerClock.h"

namespace os {

namespace {

// The monitor belongs to the thread that started it (the main thread).
ResumeMonitor* gMonitor = nullptr;

int64_t clockOffset() {
  return plat::TimerClock::wall() - plat::TimerClock::mono();
}

}  // namespace

PowerMonitor::Callback::~Callback() = default;

PowerMonitor::CallbackList& PowerMonitor::callbacks() {
  static CallbackList* list = new CallbackList;
  return *list;
}

void PowerMonitor::start(CallbackList& list) {
  ResumeMonitor* old = gMonitor;
  gMonitor = new ResumeMonitor(&list);
  delete old;
}

void PowerMonitor::stop() {
  delete gMonitor;
  gMonitor = nullptr;
}

bool PowerMonitor::isRunning() {
  return gMonitor != nullptr;
}

ResumeMonitor::ResumeMonitor(PowerMonitor::CallbackList* list)
    : list_(list), timer_(this), lastOffset_(clockOffset()) {
  timer_.start(kIntervalMs);
}

ResumeMonitor::~ResumeMonitor() = default;

void ResumeMonitor::check() {
  int64_t offset = clockOffset();
  bool resumed = offset - lastOffset_ > kResumeThreshold;
  // A clock set back or a small correction only moves the reference.
  lastOffset_ = offset;
  if (!resumed) return;
  // By index: a callback may remove itself (or others) from the list.
  for (size_t i = 0; i < list_->size(); i++)
    (*list_)[i]->onResume();
}

bool ResumeMonitor::handleTimeout(plat::Timer*) {
  // Restarted before the callbacks run: one of them may stop the monitor,
  // which deletes this object.
  timer_.start(kIntervalMs);
  check();
  return false;
}

}  // namespace os
