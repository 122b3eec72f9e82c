#pragma once

// For the benchmarks that drive asynchronous clients: running the event
// loop until a step is done, and the time the step took.

#include <chrono>
#include <functional>

#include "io/FdSelectManager.h"

namespace benchloop {

// Runs loop until done() holds; false when limit passed first.
inline bool runUntil(io::FdSelectManager& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    loop.processEvents(10);
    if (std::chrono::steady_clock::now() - start > limit) return false;
  }
  return true;
}

// The same on the main loop.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return runUntil(io::FdSelectManager::mainInstance(), done, limit);
}

inline double usSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace benchloop
