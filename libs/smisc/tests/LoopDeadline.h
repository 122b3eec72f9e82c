#pragma once

// A fixture's event loop with one deadline for the whole test: the viewers'
// waits and runUntil give up once it has passed.

#include <chrono>

#include "RfbTestClient.h"
#include "io/FdSelectManager.h"

namespace smisc_test {

struct LoopDeadline {
  explicit LoopDeadline(std::chrono::seconds limit)
      : deadline(std::chrono::steady_clock::now() + limit) {}

  rfbtest::RfbTestClient::Wait wait() {
    return [this] {
      loop.processEvents(5);
      return std::chrono::steady_clock::now() < deadline;
    };
  }
  template <typename F>
  bool runUntil(F done) {
    while (!done()) {
      loop.processEvents(5);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  io::FdSelectManager loop{true};
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace smisc_test
