#pragma once

// Gives the heap's free memory back to the system once a server has had no
// connection for a quiet spell. glibc returns free memory in the middle of
// its arenas only when asked, so after a busy spell the arenas of the
// threads that encoded for many viewers stay at their peak for good.

#include <cstddef>
#include <functional>
#include <memory>

#include "plat/Timer.h"

namespace io {

class OffLoopCall;

class IdleHeapTrim : private plat::Timer::Callback {
 public:
  // trim runs on a thread off the loop, quietMs after the connections went
  // to none and stayed so; null: malloc_trim(0). Event-loop thread only;
  // without an event loop it never trims.
  explicit IdleHeapTrim(int quietMs, std::function<void()> trim = nullptr);
  ~IdleHeapTrim() override;
  IdleHeapTrim(const IdleHeapTrim&) = delete;
  IdleHeapTrim& operator=(const IdleHeapTrim&) = delete;

  // How many connections there are now: none starts the quiet spell, any
  // ends it.
  void connections(size_t count);
  bool waiting() const { return timer_.isRunning(); }
  // Trims ended since construction.
  int trims() const { return trims_; }

 private:
  bool handleTimeout(plat::Timer* timer) override;

  const int quietMs_;
  std::function<void()> trim_;
  plat::Timer timer_{this};
  std::unique_ptr<OffLoopCall> call_;
  bool idle_ = true;  // none yet, and nothing freed to give back
  int trims_ = 0;
};

}  // namespace io
