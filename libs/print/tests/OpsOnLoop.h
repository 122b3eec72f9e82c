#pragma once

// One queue operation waited for on a loop, for the tests that look at a
// single operation's answer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>

#include "io/FdSelectManager.h"
#include "print/AddRemPrinter.h"

namespace printtest {

struct Answer {
  bool told = false;
  bool ok = false;
  uint32_t status = 0;
  bool error = false;
};

// start(done) begins the operation and gives its request.
template <typename Start>
Answer onLoop(io::FdSelectManager& loop, Start start) {
  Answer a;
  auto request = start([&](bool ok, uint32_t status, std::exception_ptr error) {
    a = {true, ok, status, bool(error)};
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!a.told && std::chrono::steady_clock::now() < deadline)
    loop.processEvents(5);
  EXPECT_TRUE(a.told) << "no answer";
  return a;
}

using Done = print::AddRemPrinter::Done;

}  // namespace printtest
