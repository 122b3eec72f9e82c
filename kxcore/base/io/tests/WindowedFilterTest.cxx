#include "io/WindowedFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Sample {
  int64_t t;
  int v;
  int value;  // the filter's value after it
};

struct FilterCase {
  const char* name;
  bool max;
  std::vector<Sample> samples;
};

// Window 10 throughout. A lower sample counts only once a quarter window
// has passed since the best (half a window for the third).
// clang-format off
const FilterCase kFilters[] = {
    {"a new best replaces all", true, {{0, 5, 5}, {1, 3, 5}, {2, 7, 7}}},
    {"all older than the window: start again", true, {{0, 5, 5}, {1, 4, 5}, {30, 1, 1}}},
    {"early lower samples are not kept", true, {{0, 5, 5}, {1, 3, 5}, {2, 4, 5}, {11, 1, 1}}},
    {"the best leaves the window: the next best takes over",
     true, {{0, 5, 5}, {3, 3, 5}, {4, 4, 5}, {11, 1, 4}}},
    {"two shifts when the second is old too",
     true, {{0, 5, 5}, {3, 4, 5}, {11, 1, 4}, {14, 2, 2}}},
    {"half a window on, a lower sample becomes the third",
     true, {{0, 10, 10}, {3, 6, 10}, {6, 2, 10}, {11, 1, 6}, {14, 1, 2}}},
    {"minimum: a lower value is better", false, {{0, 5, 5}, {1, 7, 5}, {2, 3, 3}, {13, 9, 9}}},
    {"minimum: the next best takes over", false, {{0, 5, 5}, {4, 6, 5}, {11, 8, 6}}},
};
// clang-format on

TEST(WindowedFilter, KeepsTheBestWithinTheWindow) {
  for (const auto& c : kFilters) {
    SCOPED_TRACE(c.name);
    io::WindowedMaxFilter<int> max(10);
    io::WindowedMinFilter<int> min(10);
    EXPECT_TRUE(max.empty());
    int i = 0;
    for (const auto& s : c.samples) {
      SCOPED_TRACE(i++);
      EXPECT_EQ(c.max ? max.update(s.t, s.v) : min.update(s.t, s.v), s.value);
      EXPECT_EQ(c.max ? max.value() : min.value(), s.value);
    }
  }
}

}  // namespace
