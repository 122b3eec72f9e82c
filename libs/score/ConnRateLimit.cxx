/*
 * Gives each connection a bucket of tokens: admit spends one or counts a drop, and the timer
 * reports the drops, refills the buckets and erases the full ones. admit starts the timer, which
 * is started again while buckets remain, so it stops once all have refilled.
 */
#include "score/ConnRateLimit.h"

#include <algorithm>

#include "plat/LogSrc.h"
#include "plat/TimerClock.h"

namespace score {

namespace {

constexpr int64_t kMilli = 1000;                                        // thousandths of an event
constexpr int64_t kRefill = int64_t(ConnRateLimit::kRefillMs) * 10000;  // 100 ns
// 10 events are 10000 thousandths, the most a bucket holds.
constexpr int64_t kFull = int64_t(ConnRateLimit::kBurst) * kMilli;

}  // namespace

ConnRateLimit::ConnRateLimit(plat::LogSrc& log, int level, const char* what,
                             std::function<void()> periodEnded)
    : log_(log), level_(level), what_(what), periodEnded_(std::move(periodEnded)), timer_(this) {}

ConnRateLimit::~ConnRateLimit() {
  timer_.stop();
}

void ConnRateLimit::refill(Bucket& b, int64_t now) const {
  if (now <= b.updated) return;
  // Counting in thousandths keeps part of an event: 250 ms are 2500000 units of 100 ns, which add
  // 2500000 * 1000 / 10000000 = 250 tokens.
  b.tokens = std::min(kFull, b.tokens + (now - b.updated) * kMilli / kRefill);
  b.updated = now;
}

bool ConnRateLimit::admit(const void* conn, const char* name) {
  const int64_t now = plat::TimerClock::mono();
  auto [it, made] = buckets_.try_emplace(conn);
  Bucket& b = it->second;
  if (made) {
    b.tokens = kFull;
    b.updated = now;
  }
  refill(b, now);
  // Runs while any connection is below its burst: reports, and forgets
  // what has refilled.
  if (!timer_.isRunning()) timer_.start(kRefillMs);
  if (b.tokens >= kMilli) {
    b.tokens -= kMilli;
    return true;
  }
  // The name is stored at the first drop after a report; a null name becomes an empty one.
  if (b.dropped++ == 0) b.name = name ? name : "";
  return false;
}

void ConnRateLimit::report(Bucket& b) {
  if (b.dropped == 0) return;
  log_.writef(level_, "%llu more %s from %s not logged", (unsigned long long)b.dropped,
              what_.c_str(), b.name.c_str());
  b.dropped = 0;
}

void ConnRateLimit::forget(const void* conn) {
  auto it = buckets_.find(conn);
  if (it == buckets_.end()) return;
  // Before the erase, or the count would be lost with the bucket.
  report(it->second);
  buckets_.erase(it);
}

uint64_t ConnRateLimit::pendingDrops() const {
  uint64_t n = 0;
  for (const auto& [conn, b] : buckets_)
    n += b.dropped;
  return n;
}

bool ConnRateLimit::handleTimeout(plat::Timer*) {
  const int64_t now = plat::TimerClock::mono();
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    report(it->second);
    refill(it->second, now);
    // A full bucket is what a new one would be: an address reused by
    // another connection finds nothing of the last one's.
    if (it->second.tokens >= kFull)
      it = buckets_.erase(it);
    else
      ++it;
  }
  if (periodEnded_) periodEnded_();
  // periodEnded_ may have called admit, which starts the timer itself, hence the second check.
  if (!buckets_.empty() && !timer_.isRunning()) timer_.start(kRefillMs);
  return false;
}

}  // namespace score
