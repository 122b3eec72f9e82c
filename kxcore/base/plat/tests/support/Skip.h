#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Skipping a test because something it needs is not here: a daemon or tool
// that did not start, a library, a module, root. A user's run skips with
// the reason; under CI (ZEL_CI=1, set by .ci/run) the same line fails the
// test, so that a suite testing nothing cannot pass unseen.
//
//   if (!daemon.start()) ZEL_SKIP_MISSING() << "avahi-daemon: " << why;
//
// Skips that say nothing about the machine's set-up (no frames under
// ../shared, a processor without vector units) stay plain GTEST_SKIP().
namespace zeltest {

inline bool skipsFail() {
  const char* v = getenv("ZEL_CI");
  return v && *v && strcmp(v, "0") != 0;
}

}  // namespace zeltest

// The prefix is streamed, not given as the summary, so that it and the
// reason make one line.
#define ZEL_SKIP_MISSING()                                                                   \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "",                                           \
                           ::zeltest::skipsFail() ? ::testing::TestPartResult::kFatalFailure \
                                                  : ::testing::TestPartResult::kSkip)        \
         << (::zeltest::skipsFail() ? "Skipped under CI, which needs it: " : "")
