#include "plat/Invariant.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

// The debug builds check invariants; an optimised build neither checks nor
// evaluates them.
TEST(InvariantDeathTest, CheckedInDebugBuildsOnly) {
#ifndef NDEBUG
  EXPECT_EXIT(
      {
        plat::setAssertionLogger(nullptr);
        PLAT_INVARIANT_DETAIL(strlen("ab") == 3, "queue of %d", 2);
      },
      testing::KilledBySignal(SIGABRT),
      "^Assertion 'strlen\\(\"ab\"\\) == 3' failed at [^\n]*InvariantTest.cxx:[0-9]+: "
      "queue of 2\n$");
#else
  int evaluated = 0;
  PLAT_INVARIANT(++evaluated == 0);
  EXPECT_EQ(evaluated, 0);
#endif
}
