/*
 * Settles each datagram by a seeded draw and then by an optional drop rule, and counts it as lost
 * or passed. What passes is sent within the call, or copied into a queue that a single timer
 * empties. The delay is the same for all, so the queue stays in order of due time and its front
 * alone sets the timer.
 */
#include "LossyLink.h"

#include <algorithm>

#include "plat/Exception.h"
#include "plat/TimerClock.h"

namespace zeltest {

namespace {
constexpr int64_t kMs = 10000;
}

LossyLink::LossyLink(int lossPercent, int delayMs, uint64_t seed)
    : lossPercent_(lossPercent),
      delayMs_(delayMs),
      random_(seed, rdr::PseudoRandomStream::FixedSequences{}),
      timer_(this) {}

LossyLink::~LossyLink() = default;

int LossyLink::pass(int count, const io::DgramBuf* bufs, const Send& send) {
  int total = 0;
  for (int i = 0; i < count; i++)
    total += bufs[i].len;
  if (int(rdr::readRandomBelow(random_, 100)) < lossPercent_) {
    lost_++;
    return total;
  }
  if (drop_) {
    std::vector<unsigned char> joined;
    for (int i = 0; i < count; i++)
      joined.insert(joined.end(), bufs[i].data, bufs[i].data + bufs[i].len);
    if (drop_(joined.data(), int(joined.size()))) {
      lost_++;
      return total;
    }
  }
  passed_++;
  if (delayMs_ <= 0 && count == 1) {
    send(bufs[0]);
    return total;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(size_t(total));
  for (int i = 0; i < count; i++)
    bytes.insert(bytes.end(), bufs[i].data, bufs[i].data + bufs[i].len);
  if (delayMs_ <= 0) {
    send({int(bytes.size()), bytes.data()});
    return total;
  }
  queue_.push_back({plat::TimerClock::mono() + delayMs_ * kMs, std::move(bytes), send});
  if (!timer_.isRunning()) arm();
  return total;
}

void LossyLink::arm() {
  if (queue_.empty()) return;
  const int64_t left = queue_.front().due - plat::TimerClock::mono();
  // Rounds up to whole milliseconds, so the timer does not fire before the front is due: 15000
  // units left give 2 ms, not 1.
  timer_.start(int(std::max<int64_t>(0, (left + kMs - 1) / kMs)));
}

bool LossyLink::handleTimeout(plat::Timer*) {
  const int64_t now = plat::TimerClock::mono();
  while (!queue_.empty() && queue_.front().due <= now) {
    // The item leaves the queue before it is sent, so a send that calls pass() again finds the
    // queue consistent.
    Item item = std::move(queue_.front());
    queue_.pop_front();
    try {
      item.send({int(item.bytes.size()), item.bytes.data()});
    } catch (plat::Exception&) {
      delayedFailures_++;
    }
  }
  arm();
  return false;
}

}  // namespace zeltest
