#include <gtest/gtest.h>

#include "io/FdSelectManager.h"
#include "os/AppLoop.h"
#include "plat/LogParam.h"
#include "plat/Timer.h"

namespace {

struct ExitTimer : plat::Timer::Callback {
  int code;
  plat::Timer timer{this};
  bool handleTimeout(plat::Timer*) override {
    os::AppLoop::exit(code);
    return false;
  }
};

// One process-wide loop: every case shares it.
TEST(AppLoop, RunReturnsTheCodeGivenToExitAndMayRunAgain) {
  os::AppLoop loop;
  EXPECT_EQ(os::AppLoop::instance(), &loop);
  ExitTimer t;
  t.code = 3;
  t.timer.start(1);
  EXPECT_EQ(loop.run(), 3);
  EXPECT_FALSE(loop.isRunning());
  EXPECT_TRUE(plat::isLogSetupFinished());  // run finishes the log set-up
  t.code = 5;
  t.timer.start(0);
  EXPECT_EQ(loop.run(), 5);
  EXPECT_EQ(os::AppLoop::exitCode(), 5);
}

TEST(AppLoopDeathTest, ExitOutsideRunStops) {
  EXPECT_DEATH(os::AppLoop::exit(1), "Assertion 'inst && inst->isRunning' failed");
}

TEST(AppLoopDeathTest, SecondLoopStops) {
  EXPECT_DEATH(
      {
        os::AppLoop a;
        os::AppLoop b;
      },
      "Assertion '!inst' failed");
}

}  // namespace
