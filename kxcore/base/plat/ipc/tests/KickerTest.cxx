#include <gtest/gtest.h>

#include "io/FdSelectManager.h"
#include "plat/Kickee.h"
#include "plat/Thread.h"
#include "plat/ThreadRunner.h"
#include "plat/ipc/Kicker.h"

namespace {

struct CountingKickee : plat::Kickee {
  int kicks = 0;
  void kicked(plat::Kicker*) override { kicks++; }
};

TEST(Kicker, ManyKicksBeforeTheLoopRunsGiveOneCall) {
  io::FdSelectManager loop(true);
  CountingKickee kickee;
  plat::Kicker kicker(&kickee);
  for (int i = 0; i < 10; i++)
    kicker.kick();
  EXPECT_TRUE(loop.processEvents(1000));
  EXPECT_EQ(kickee.kicks, 1);
  // The pipe was drained: nothing more to tell.
  EXPECT_FALSE(loop.processEvents(0));
  EXPECT_EQ(kickee.kicks, 1);
}

struct KickFromThread : plat::ThreadRunner {
  plat::Kicker* kicker = nullptr;
  void run(plat::Thread*) override { kicker->kick(); }
};

TEST(Kicker, AnotherThreadWakesTheLoop) {
  io::FdSelectManager loop(true);
  CountingKickee kickee;
  plat::Kicker kicker(&kickee);
  KickFromThread runner;
  runner.kicker = &kicker;
  plat::Thread t("Kicking", &runner);
  t.start();
  // No time limit: only the kick can end the wait.
  while (kickee.kicks == 0)
    loop.processEvents(-1);
  t.join();
  EXPECT_EQ(kickee.kicks, 1);
}

}  // namespace
