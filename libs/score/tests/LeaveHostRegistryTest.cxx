#include "score/LeaveHostRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Enrolment : score::LeaveHostCallback {
  Enrolment(const char* name, std::vector<std::string>* trace) : name(name), trace(trace) {}
  bool leaveHost() override {
    trace->push_back(name);
    if (onLeave) onLeave();
    return true;
  }
  const char* name;
  std::vector<std::string>* trace;
  std::function<void()> onLeave;
};

TEST(LeaveHostRegistry, OthersLeaveInRegistrationOrder) {
  std::vector<std::string> trace;
  Enrolment cloud("cloud", &trace), console("console", &trace), third("third", &trace);
  score::LeaveHostRegistry registry;
  registry.add(&cloud);
  registry.add(&console);
  registry.add(&third);

  registry.leaveOthers(&console);
  EXPECT_EQ(trace, (std::vector<std::string>{"cloud", "third"}));

  trace.clear();
  registry.leaveOthers(nullptr);
  EXPECT_EQ(trace, (std::vector<std::string>{"cloud", "console", "third"}));
}

TEST(LeaveHostRegistry, WithdrawRemovesEveryEntryAndAWithdrawnEntryIsNotCalled) {
  std::vector<std::string> trace;
  Enrolment cloud("cloud", &trace), console("console", &trace), third("third", &trace);
  score::LeaveHostRegistry registry;
  registry.add(&cloud);
  registry.add(&console);
  registry.add(&console);
  registry.add(&third);
  registry.remove(&console);
  EXPECT_EQ(registry.size(), 2u);

  // One leaving withdraws the next from inside its own leave.
  cloud.onLeave = [&] { registry.remove(&third); };
  registry.leaveOthers(&console);
  EXPECT_EQ(trace, (std::vector<std::string>{"cloud"}));
  EXPECT_EQ(registry.size(), 1u);
}

}  // namespace
