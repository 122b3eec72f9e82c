// The clean-up runs once at the end of the scope, whichever way it ends,
// and not at all when dismissed.

#include <gtest/gtest.h>

#include <stdexcept>

#include "plat/ScopeExit.h"

namespace {

TEST(ScopeExit, RunsOnReturnAndThrowUnlessDismissed) {
  struct Case {
    const char* name;
    bool raise;
    bool dismiss;
    int runs;
  };
  const Case cases[] = {
      {"return", false, false, 1},
      {"exception", true, false, 1},
      {"dismissed, return", false, true, 0},
      {"dismissed, exception", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    try {
      plat::ScopeExit cleanUp([&] { runs++; });
      if (c.dismiss) cleanUp.dismiss();
      if (c.raise) throw std::runtime_error("x");
    } catch (std::runtime_error&) {
    }
    EXPECT_EQ(runs, c.runs);
  }
}

}  // namespace
