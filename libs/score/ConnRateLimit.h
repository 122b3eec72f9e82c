#pragma once

// How often one connection's events of one kind are logged, shown to the
// desktop user or posted as audit events, bounded: each connection may
// have kBurst of them at once and one more each refill period after;
// beyond that an event is dropped and counted. The count goes out once, in
// one line naming the connection, at the end of the period in which the
// dropping began (so a flood of any length writes a line per connection
// and period, not one per message). Connections are known by address
// only: nothing here looks at one. Event-loop thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "plat/Timer.h"

namespace plat {
class LogSrc;
}

namespace score {

class ConnRateLimit : private plat::Timer::Callback {
 public:
  static constexpr int kBurst = 10;
  static constexpr int kRefillMs = 1000;

  // log: not owned, outlives this; level: the count line's; what: the
  // events' name in it ("recording changes"). periodEnded, if set, runs
  // after the counts went out, for owners that catch up on what they held
  // back.
  ConnRateLimit(plat::LogSrc& log, int level, const char* what,
                std::function<void()> periodEnded = nullptr);
  ~ConnRateLimit() override;
  ConnRateLimit(const ConnRateLimit&) = delete;
  ConnRateLimit& operator=(const ConnRateLimit&) = delete;

  // True: conn's event goes ahead. False: dropped and counted under name.
  bool admit(const void* conn, const char* name);
  // conn goes: its count now, and its place is forgotten.
  void forget(const void* conn);
  // Dropped and not yet reported, over all connections.
  uint64_t pendingDrops() const;

 private:
  struct Bucket {
    int64_t tokens = 0;    // in thousandths of an event
    int64_t updated = 0;   // monotonic time (100 ns) of tokens
    uint64_t dropped = 0;  // since the last report
    std::string name;      // of the connection, when it first dropped
  };

  bool handleTimeout(plat::Timer* timer) override;
  void refill(Bucket& b, int64_t now) const;
  void report(Bucket& b);

  plat::LogSrc& log_;  // not owned
  int level_;
  std::string what_;
  std::function<void()> periodEnded_;
  std::map<const void*, Bucket> buckets_;
  plat::Timer timer_;
};

}  // namespace score
