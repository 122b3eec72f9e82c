#include "score/StatusEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestCore.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "score/Mode.h"
#include "score/StatusEventDb.h"

namespace {

using score_test::TestCore;

score::StatusEvent makeEvent(const char* name, int severity, const char* title) {
  score::StatusEvent e;
  e.name.assign(name);
  e.severity = severity;
  e.title.assign(title);
  return e;
}

class ScopedMode {
 public:
  explicit ScopedMode(int mode) : old_(score::getMode()) { score::setMode(mode); }
  ~ScopedMode() { score::setMode(old_); }

 private:
  int old_;
};

class StatusEventTest : public ::testing::Test {
 protected:
  io::FdSelectManager loop{true};
  TestCore core{loop};
  score::StatusDbOwner owner{&core.eventDb, true};
};

TEST_F(StatusEventTest, RaisingTwiceReplacesTheEvent) {
  core.eventDb.raiseEvent(&owner, makeEvent("Zeroconf", 1, "first"));
  core.eventDb.raiseEvent(&owner, makeEvent("Zeroconf", 1, "second"));
  ASSERT_EQ(core.eventDb.root().children.size(), 1u);
  std::vector<score::StatusEvent> events = core.eventDb.getEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_STREQ(events[0].title.str(), "second");

  // What the UI hears: node, commit, node, commit, on the "Event" tree.
  ASSERT_TRUE(core.waitForUi(4));
  EXPECT_EQ(core.ui.got[0].name, "StatusDbEvent");
  EXPECT_EQ(core.ui.got[0].kind, 0);
  EXPECT_EQ(core.ui.got[1].kind, 2);
  rdr::MemInStream in(core.ui.got[2].record.data(), int(core.ui.got[2].record.size()));
  score::StatusDbNode sent;
  sent.read(in, nullptr);
  EXPECT_STREQ(sent.name.str(), "Zeroconf");
  EXPECT_EQ(sent.order, 1u);
}

TEST_F(StatusEventTest, EventNodeEntriesAndTheRecordReadBack) {
  struct Case {
    const char* name;
    int severity;
    int recovery;
    const char* resolver;
    int flags;
    bool hasResolverEntry;
  };
  const Case cases[] = {
      {"NoResolver", 2, 0, nullptr, 0, false},
      {"ByResolver", 1, 1, "restartListener", 4, true},
      {"HelpLink", 0, 4, "https://help.example/zel", 0, true},
      {"Options", 2, 3, "security", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    score::StatusEvent e = makeEvent(c.name, c.severity, "t");
    e.setRecovery(c.recovery, c.resolver, c.flags);
    core.eventDb.raiseEvent(&owner, e);
    score::StatusDbNode* node = core.eventDb.findNode(c.name);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->data.count(plat::String("resolver")), c.hasResolverEntry ? 1u : 0u);
    EXPECT_STREQ(node->data[plat::String("description")].str(), "");
    auto back = core.eventDb.getEvent(c.name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->severity, c.severity);
    EXPECT_EQ(back->recovery, c.recovery);
    EXPECT_EQ(back->recFlags, e.recFlags) << "reading an event back keeps its flags";
    EXPECT_STREQ(back->resolver.str(), c.resolver ? c.resolver : "");
    EXPECT_EQ(back->resolver.isNull(), c.resolver == nullptr);
  }
  EXPECT_EQ(core.eventDb.getEvent("Nosuch"), nullptr);
}

TEST(StatusEvent, OptionsRecoveryFlagsFollowTheMode) {
  struct Case {
    int mode;
    int flags;
    int recFlags;
  };
  const Case cases[] = {{score::kModeService, 0, 3},
                        {score::kModeUser, 0, 2},
                        {score::kModeVirtual, 0, 2},
                        {score::kModeService, 8, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedMode mode(c.mode);
    score::StatusEvent e;
    e.setRecovery(3, "security", c.flags);
    EXPECT_EQ(e.recFlags, c.recFlags);
  }
}

TEST(StatusEvent, ResolverKindsNeedAResolverName) {
  struct Case {
    int kind;
    const char* resolver;
    bool throws;
  };
  const Case cases[] = {{1, nullptr, true},  {1, "", true},      {2, nullptr, true},
                        {1, "r", false},     {2, "r", false},    {4, "https://x", false},
                        {0, nullptr, false}, {5, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    score::StatusEvent e;
    if (c.throws) {
      EXPECT_THROW(e.setRecovery(c.kind, c.resolver, 0), plat::AssertionFail);
    } else {
      EXPECT_NO_THROW(e.setRecovery(c.kind, c.resolver, 0));
    }
  }
  score::StatusEvent e;
  try {
    e.setRecovery(1, nullptr, 0);
  } catch (const plat::AssertionFail& a) {
    EXPECT_STREQ(a.expression(), "!strIsEmpty(resolver)");
  }
}

TEST(StatusEvent, SeverityNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "Info"}, {1, "Warning"}, {2, "Error"}, {3, "Invalid"}, {-1, "Invalid"}};
  for (const auto& [sev, name] : cases) {
    score::StatusEvent e;
    e.severity = sev;
    EXPECT_STREQ(score::StatusEvent::severityName(e), name);
  }
}

TEST_F(StatusEventTest, WorstSeverityAndItsCount) {
  int count = -1;
  EXPECT_EQ(core.eventDb.worstSeverity(count), 0);
  EXPECT_EQ(count, 0);
  core.eventDb.raiseEvent(&owner, makeEvent("a", 1, "t"));
  core.eventDb.raiseEvent(&owner, makeEvent("b", 0, "t"));
  core.eventDb.raiseEvent(&owner, makeEvent("c", 1, "t"));
  EXPECT_EQ(core.eventDb.worstSeverity(count), 1);
  EXPECT_EQ(count, 2);
  core.eventDb.raiseEvent(&owner, makeEvent("d", 2, "t"));
  EXPECT_EQ(core.eventDb.worstSeverity(count), 2);
  EXPECT_EQ(count, 1);
  // Clearing an event is removing its node.
  core.eventDb.removeNode("d", &owner);
  EXPECT_EQ(core.eventDb.worstSeverity(count), 1);
}

struct TestResolver : score::StatusEventDb::Resolver {
  TestResolver(score::StatusDbOwner* o, const char* n) : Resolver(o, n) {}
  void resolve(const char* eventName) override { resolved.push_back(eventName); }
  std::vector<std::string> resolved;
};

TEST_F(StatusEventTest, ResolversByNameTheLastRegisteredWins) {
  score::StatusEvent e = makeEvent("Listener", 2, "t");
  e.setRecovery(1, "restart", 0);
  auto first = std::make_unique<TestResolver>(&owner, "restart");
  TestResolver second(&owner, "restart");
  core.eventDb.resolve(e);
  EXPECT_TRUE(first->resolved.empty());
  EXPECT_EQ(second.resolved, std::vector<std::string>{"Listener"});
  // Destroying the first removes the entry, whichever resolver it names.
  first.reset();
  EXPECT_FALSE(core.eventDb.hasResolver("restart"));
  core.eventDb.resolve(e);  // unregistered: nothing
  EXPECT_EQ(second.resolved.size(), 1u);
}

TEST_F(StatusEventTest, OutOfRangeNodesStopTheProcess) {
  struct Case {
    const char* name;
    uint32_t order;
    const char* recovery;
    const char* message;
  };
  const Case cases[] = {
      {"severity", 3, nullptr, "Out of range severity value 3"},
      {"negative recovery", 1, "-1", "Out of range recovery value -1"},
      {"recovery above 5", 1, "6", "Out of range recovery value 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    score::StatusDbNode node(c.name, c.order, nullptr);
    if (c.recovery) node.setData("recovery", c.recovery);
    EXPECT_DEATH(score::StatusEvent::fromNode(node), c.message);
  }
  { auto n = core.eventDb.openNode("bad", 7, &owner, false); }
  int count;
  EXPECT_DEATH(core.eventDb.worstSeverity(count), "Out of range severity value 7");
}

}  // namespace
