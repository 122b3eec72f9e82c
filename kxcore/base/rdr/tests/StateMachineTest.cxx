#include "rdr/StateMachine.h"

#include <gtest/gtest.h>

#include "FeedInStream.h"
#include "rdr/MemInStream.h"

using rdr_test::FeedInStream;

namespace {

// Reads two 16-bit values in two steps; a third step refuses to go on.
class TwoValues {
 public:
  explicit TwoValues(rdr::InStream* in) : sm(this), in(in) { sm.setStream(in); }

  bool first() {
    a = in->readU16();
    sm.setState(&TwoValues::second);
    return true;
  }
  bool second() {
    b = in->readU16();
    sm.setState(&TwoValues::refuse);
    return true;
  }
  bool refuse() { return false; }
  bool fail() { throw plat::Exception("step failed"); }

  rdr::StateMachine<TwoValues> sm;
  rdr::InStream* in;
  int a = -1, b = -1;
};

TEST(StateMachine, RunCommitsCompletedStepsAndStopsAtIncompleteOne) {
  FeedInStream in;
  TwoValues m(&in);
  m.sm.setState(&TwoValues::first);
  in.feed(rdr_test::bytes({0, 1, 0}));
  m.sm.run();
  EXPECT_EQ(m.a, 1);
  EXPECT_EQ(m.sm.getState(), &TwoValues::second);
  EXPECT_EQ(in.pos(), 2);
  EXPECT_EQ(in.checkpoint(), 2);
  in.feed(rdr_test::bytes({2}));
  m.sm.run();
  EXPECT_EQ(m.b, 2);
  // A step that returns false stops the loop without a new checkpoint.
  EXPECT_EQ(m.sm.getState(), &TwoValues::refuse);
  EXPECT_FALSE(m.sm.step());
  EXPECT_EQ(in.checkpoint(), 4);
}

TEST(StateMachine, OtherExceptionsPassToCaller) {
  rdr::MemInStream in("", 0);
  TwoValues m(&in);
  m.sm.setState(&TwoValues::fail);
  EXPECT_THROW(m.sm.run(), plat::Exception);
  // The end of a memory stream is no reason to wait.
  m.sm.setState(&TwoValues::first);
  EXPECT_THROW(m.sm.run(), rdr::EndOfStream);
}

TEST(StateMachine, RunStopsWithoutStream) {
  FeedInStream in;
  in.feed(rdr_test::bytes({0, 1}));
  TwoValues m(&in);
  m.sm.setStream(nullptr);
  m.sm.setState(&TwoValues::first);
  m.sm.run();
  EXPECT_EQ(m.a, -1);
}

using StateMachineDeathTest = ::testing::Test;

TEST(StateMachineDeathTest, StepWithoutStateIsViolatedInvariant) {
  FeedInStream in;
  TwoValues m(&in);
  EXPECT_DEATH(m.sm.step(), "Assertion 'stateFn' failed");
}

}  // namespace
