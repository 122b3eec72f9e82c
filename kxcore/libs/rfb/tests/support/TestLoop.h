#pragma once

// The event loop of a server test with one deadline for all its waits: the
// viewers' waits, runs until a condition holds and runs of a fixed time.

#include <chrono>
#include <functional>

#include "io/FdSelectManager.h"

namespace rfbtest {

struct TestLoop {
  // The deadline is limit from now.
  explicit TestLoop(std::chrono::seconds limit)
      : deadline(std::chrono::steady_clock::now() + limit) {}

  // A viewer's wait: one pass of the loop, false once the deadline passed.
  std::function<bool()> wait() {
    return [this] {
      loop.processEvents(5);
      return std::chrono::steady_clock::now() < deadline;
    };
  }
  // Passes of the loop until done holds; false if the deadline came first.
  template <typename F>
  bool runUntil(F done) {
    while (!done()) {
      loop.processEvents(5);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }
  // Passes of the loop for ms milliseconds.
  void runFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
      loop.processEvents(5);
  }
  // A few passes without waiting, for what a closed server left queued.
  void settle() {
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
  }

  io::FdSelectManager loop{true};
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace rfbtest
