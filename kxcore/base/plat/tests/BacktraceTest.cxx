#include "plat/Backtrace.h"

#include <gtest/gtest.h>

#include <string>

// Outside the anonymous namespace, so the dynamic symbol table names it.
__attribute__((noinline)) plat::StringList collectFromHere() {
  plat::StringList frames = os::getBacktrace();
  asm volatile("");  // keeps the call from becoming a tail call
  return frames;
}

namespace {

TEST(Backtrace, NumbersFramesFromOneWithCallerFirst) {
  plat::StringList frames = collectFromHere();
  ASSERT_GE(frames.size(), 2u);
  for (size_t i = 0; i < frames.size(); i++) {
    char prefix[8];
    snprintf(prefix, sizeof(prefix), "%2d ", static_cast<int>(i + 1));
    EXPECT_EQ(std::string(frames[i].str()).substr(0, 3), prefix);
  }
  // The collector's own frame is left out: the first one is its caller.
  EXPECT_NE(std::string(frames[0].str()).find("collectFromHere"), std::string::npos)
      << frames[0].str();
  EXPECT_LE(frames.size(), 61u);
}

}  // namespace
