#include "agent/UpdateScheduler.h"

#include <climits>
#include <utility>

#include "agent/SServer.h"
#include "agent/agentMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"

namespace agent {

namespace {

plat::LogSrc vlog("UpdateScheduler");

const int kRegistered = registerMessages();

plat::IntParameter updatePeriod("UpdatePeriod", "Minimum time in milliseconds between updates", 25,
                                true, nullptr, 0, INT_MAX);
plat::IntParameter updateBatchDelay("UpdateBatchDelay",
                                    "Time in milliseconds to delay in order to batch updates", 1,
                                    true, nullptr, 0, INT_MAX);

// Past this many collected rectangles they are united at once, which bounds
// the memory a long burst of changes without any update can hold.
constexpr size_t kMaxCollected = 8192;

constexpr int64_t kTicksPerMs = 10000;  // plat::TimerClock units

}  // namespace

UpdateScheduler::UpdateScheduler(Callback* callback)
    : callback_(callback), periodTimer_(this), batchTimer_(this), holdTimer_(this) {
  (void)kRegistered;
}

UpdateScheduler::~UpdateScheduler() {
  periodTimer_.stop();
  batchTimer_.stop();
  holdTimer_.stop();
}

void UpdateScheduler::addChanged(const rfb::Region& r) {
  if (r.isEmpty()) return;
  lastChange_ = plat::TimerClock::mono();
  // A copy still waiting to be merged happened before this change; it
  // reads changed, so the order of the two must be kept.
  if (!tracker_.pendingCopied().isEmpty()) {
    flushChanged();
    tracker_.addChanged(r);
    return;
  }
  for (const rfb::RgnRect& box : r)
    collected_.emplace_back(box);
  if (collected_.size() >= kMaxCollected) flushChanged();
}

void UpdateScheduler::addChanged(const rfb::Rect& r) {
  if (r.isEmpty()) return;
  lastChange_ = plat::TimerClock::mono();
  if (!tracker_.pendingCopied().isEmpty()) {
    addChanged(rfb::Region(r));
    return;
  }
  collected_.push_back(r);
  if (collected_.size() >= kMaxCollected) flushChanged();
}

void UpdateScheduler::addCopied(const rfb::UpdateInfo& u) {
  // Changes made before the copy move along with it.
  lastChange_ = plat::TimerClock::mono();
  flushChanged();
  tracker_.addCopied(u);
}

void UpdateScheduler::addCopied(const rfb::Region& dest, const plat::Point& delta) {
  rfb::UpdateInfo u;
  u.copied = dest;
  u.copyDelta = delta;
  addCopied(u);
}

void UpdateScheduler::flushChanged() {
  if (collected_.empty()) return;
  // The tracker merges the pending copy first: it is older than every
  // collected change.
  tracker_.addChangedRects(int(collected_.size()), collected_.data());
  collected_.clear();
}

rfb::UpdateInfo UpdateScheduler::getUpdateInfo(const rfb::Region& clip) {
  flushChanged();
  return tracker_.getUpdateInfo(clip);
}

void UpdateScheduler::resetTo(const rfb::Rect& r) {
  collected_.clear();
  tracker_.resetTo(r);
}

bool UpdateScheduler::takeChanges(rfb::UpdateInfo* out) {
  flushChanged();
  if (tracker_.hasCopy() || tracker_.isEmpty()) return false;
  *out = tracker_.takeUpdate();
  return true;
}

void UpdateScheduler::putBack(rfb::UpdateInfo&& info) {
  flushChanged();
  tracker_.putBack(std::move(info));
}

bool UpdateScheduler::isEmpty() const {
  return collected_.empty() && tracker_.isEmpty();
}

const rfb::Region& UpdateScheduler::copied() {
  flushChanged();
  return tracker_.copied();
}

plat::Point UpdateScheduler::copyDelta() {
  flushChanged();
  return tracker_.copyDelta();
}

const rfb::Region& UpdateScheduler::changed() {
  flushChanged();
  return tracker_.changed();
}

void UpdateScheduler::scheduleUpdate() {
  if (!batchTimer_.isRunning()) batchTimer_.start(updateBatchDelay.getValue());
}

bool UpdateScheduler::handleTimeout(plat::Timer* timer) {
  if (timer == &batchTimer_) pending_ = true;
  if (timer == &holdTimer_) holdSpent_ = true;
  tryUpdate();
  return false;
}

bool UpdateScheduler::desktopBusy() {
  if (!callback_) return false;
  if (callback_->holdUpdate()) return true;
  return callback_->quietMs() > 0 && plat::TimerClock::mono() < quietEnd();
}

int64_t UpdateScheduler::quietEnd() {
  return lastChange_ + callback_->quietMs() * kTicksPerMs;
}

bool UpdateScheduler::held() {
  if (holdSpent_ || !desktopBusy()) return false;
  if (!holdTimer_.isRunning()) holdTimer_.start(kMaxHoldMs);
  holding_ = true;
  if (!batchTimer_.isRunning()) {
    // Looks again when the quiet time ends, not a whole millisecond after
    // the look that found it running; while the desktop itself holds the
    // update, soon: the burst may end well before the limit.
    const int64_t end = quietEnd();
    if (!callback_->holdUpdate() && end > plat::TimerClock::mono())
      batchTimer_.startAt(end);
    else
      batchTimer_.start(1);
  }
  return true;
}

void UpdateScheduler::holdEnded() {
  // Only an update the desktop held: the batch delay and the period stay.
  // Once per hold, so that a desktop busy again cannot make the loop spin:
  // a pass that still cannot go looks again as before.
  if (!holding_ || desktopBusy()) return;
  holding_ = false;
  batchTimer_.start(0);
}

void UpdateScheduler::requestUpdate() {
  asked_ = true;
  tryUpdate();
}

void UpdateScheduler::tryUpdate() {
  if (periodTimer_.isRunning()) return;
  if (!pending_) return;
  if (!server_) return;
  if (!asked_ && !server_->isUpdateWanted()) return;
  if (held()) return;
  holdTimer_.stop();
  holdSpent_ = false;
  holding_ = false;
  pending_ = false;
  asked_ = false;
  int period = updatePeriod.getValue();
  if (period > 0) periodTimer_.start(period);
  if (callback_) callback_->updating();

  flushChanged();
  rfb::UpdateInfo info = tracker_.takeUpdate();

  try {
    if (!callback_ || !callback_->addUpdateAsync(info)) server_->addUpdate(info);
  } catch (const plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.error("%s", text);
    // Put the areas back so that the next request or period sends them.
    flushChanged();
    tracker_.putBack(std::move(info));
    pending_ = true;
    asked_ = true;
  }
}

}  // namespace agent
