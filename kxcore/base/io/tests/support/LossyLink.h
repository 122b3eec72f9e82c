#pragma once

// A reproducible lossy, slow link for tests and benchmarks: each datagram
// given to pass() is lost with a fixed share, drawn from a seeded
// pseudo-random stream (the same seed loses the same datagrams), and the
// others are sent at once or after a fixed delay on the calling thread's
// timers (so a fake clock moves them too).

#include <stdint.h>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "io/Dgram.h"
#include "plat/Timer.h"
#include "rdr/PseudoRandomStream.h"

namespace zeltest {

class LossyLink : private plat::Timer::Callback {
 public:
  using Send = std::function<void(const io::DgramBuf& datagram)>;

  static constexpr uint64_t kSeed = 0x5eed1e55;

  // lossPercent 0 to 100; delayMs 0 sends at once.
  LossyLink(int lossPercent, int delayMs, uint64_t seed = kSeed);
  ~LossyLink() override;
  LossyLink(const LossyLink&) = delete;
  LossyLink& operator=(const LossyLink&) = delete;

  // Loses the datagram (the pieces joined) or hands it to send, now or
  // after the delay (a delayed one is copied; a failure of a delayed send
  // is counted and dropped). Returns the bytes taken.
  int pass(int count, const io::DgramBuf* bufs, const Send& send);

  void setLoss(int percent) { lossPercent_ = percent; }
  // Also loses each datagram that drop picks (its pieces joined), past the
  // draw, so the seeded losses stay the same.
  void setDrop(std::function<bool(const unsigned char* bytes, int length)> drop) {
    drop_ = std::move(drop);
  }
  int lost() const { return lost_; }
  int passed() const { return passed_; }
  int delayedFailures() const { return delayedFailures_; }
  int waiting() const { return int(queue_.size()); }

 private:
  struct Item {
    int64_t due;  // monotonic, 100-ns units
    std::vector<unsigned char> bytes;
    Send send;
  };
  bool handleTimeout(plat::Timer* timer) override;
  void arm();

  int lossPercent_;
  const int delayMs_;
  rdr::PseudoRandomStream random_;
  std::function<bool(const unsigned char*, int)> drop_;
  std::deque<Item> queue_;
  plat::Timer timer_;
  int lost_ = 0;
  int passed_ = 0;
  int delayedFailures_ = 0;
};

}  // namespace zeltest
