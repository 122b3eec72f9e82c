#pragma once

// One blocking call (PAM, a directory search) taken off an event loop: it
// runs on the process's io::LoopWorkers, and its end is told on the loop
// that started it. The loop serves everything else meanwhile.

#include <exception>
#include <functional>
#include <memory>

#include "io/FdKickerCallback.h"
#include "plat/Timer.h"

namespace io {

class FdKicker;

class OffLoopCall : private FdKickerCallback, private plat::Timer::Callback {
 public:
  // Calls of all loops together never take more threads than this; the
  // rest wait for a free one.
  static constexpr int kMaxThreads = 8;

  // On the loop's thread (its manager must be current). work runs on a
  // worker thread and must touch nothing the loop uses; what it captures is
  // released there. done runs on the loop after work returned, with what
  // work raised (or null); it may destroy this object.
  OffLoopCall(std::function<void()> work, std::function<void(std::exception_ptr)> done);
  // Before done: done never runs. A call not yet started never starts; one
  // under way runs to its end on its thread, without being waited for
  // (the process's workers wait for it when they go at exit).
  ~OffLoopCall() override;
  OffLoopCall(const OffLoopCall&) = delete;
  OffLoopCall& operator=(const OffLoopCall&) = delete;

  struct State;  // shared with the worker thread

 private:
  void kicked(FdKicker* kicker, rdr::InStream& in) override;
  // done runs from a timer: the kicker that woke the loop may not go inside
  // its own call, and done may destroy this.
  bool handleTimeout(plat::Timer* timer) override;

  std::shared_ptr<State> state_;
  std::unique_ptr<FdKicker> kicker_;
  plat::Timer tell_{this};
  std::function<void(std::exception_ptr)> done_;
};

}  // namespace io
