/*
 * Tests the order in which a feature's hook and observers run, how the manager finds and switches
 * features, and the order in which it deletes them. TestFeature and TraceObserver append what
 * happens to them to the global gTrace, and each test compares that with the expected sequence.
 * Log output is captured separately and checked as lines that include the level.
 */
#include "feature/Feature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "feature/FeatureManager.h"

namespace {

// "source level text" lines of what the feature sources wrote.
std::vector<std::string> withLevels(const plattest::LogCapture& log) {
  std::vector<std::string> out;
  for (size_t i = 0; i < log.lines.size(); i++) {
    std::string line = log.lines[i];
    // Only the first ": " is replaced, the one after the source name: "Feature: Enable A" at level
    // 100 becomes "Feature 100 Enable A", while the colon in "unknown feature: clipboard" stays.
    line.replace(line.find(": "), 2, " " + std::to_string(log.levels[i]) + " ");
    out.push_back(line);
  }
  return out;
}

// Shared record of what happened, in order.
std::vector<std::string> gTrace;

class TestFeature : public feature::Feature {
 public:
  TestFeature(const char* name, feature::FeatureManager* m, bool veto = false)
      : feature::Feature(name, m), veto_(veto) {}
  // Runs before the base destructor, so the name is still there to be read.
  ~TestFeature() override { gTrace.push_back(std::string("delete ") + getName()); }
  // With veto set this stays false whatever the stored flag says, which lets a test tell the flag
  // from the effective state.
  bool isEnabled() const override { return !veto_ && feature::Feature::isEnabled(); }
  void enabledChanged() override {
    gTrace.push_back(std::string("hook ") + getName() + (isEnabled() ? " on" : " off"));
  }

 private:
  bool veto_;
};

class TraceObserver : public feature::Feature::Observer {
 public:
  explicit TraceObserver(const char* name) : name_(name) {}
  void featureChanged(feature::Feature* f) override {
    gTrace.push_back(name_ + " hears " + f->getName() + (f->isEnabled() ? " on" : " off"));
  }

 private:
  std::string name_;
};

class FeatureFixture : public ::testing::Test {
 protected:
  // gTrace is global and would otherwise carry entries over from the test before, including those
  // written as its manager went away.
  void SetUp() override { gTrace.clear(); }
  plattest::LogCapture log{{"Feature", "FeatureMgr"}};
};

TEST_F(FeatureFixture, SetUpBeforeObserversTearDownAfter) {
  struct Case {
    const char* name;
    bool veto;
    std::vector<bool> steps;  // successive setEnabled values
    std::vector<std::string> trace;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"twice on logs and applies once",
       false,
       {true, true},
       {"hook A on", "obs hears A on"},
       {"Feature 100 Enable A"}},
      {"off on a fresh feature does nothing", false, {false}, {}, {}},
      {"on then off tears down after the observers",
       false,
       {true, false},
       {"hook A on", "obs hears A on", "obs hears A off", "hook A off"},
       {"Feature 100 Enable A", "Feature 100 Disable A"}},
      {"an override vetoes: observers first, then the hook",
       true,
       {true},
       {"obs hears A off", "hook A off"},
       {"Feature 100 Enable A (overridden)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gTrace.clear();
    log.clear();
    {
      feature::FeatureManager m;
      // The manager deletes this at the end of the block. That adds "delete A" to the trace, which
      // is why the trace is cleared at the start of each case.
      auto* a = new TestFeature("A", &m, c.veto);
      TraceObserver obs("obs");
      a->registerObserver(&obs, true);
      for (bool on : c.steps)
        a->setEnabled(on);
      EXPECT_EQ(gTrace, c.trace);
      EXPECT_EQ(withLevels(log), c.log);
      // obs is destroyed before m, so it is withdrawn here and the feature never holds a pointer
      // to a dead observer.
      a->registerObserver(&obs, false);
    }
  }
}

TEST_F(FeatureFixture, ObserverTwiceIsCalledTwiceAndRemovedWhole) {
  feature::FeatureManager m;
  auto* a = new TestFeature("A", &m);
  TraceObserver obs("obs");
  a->registerObserver(&obs, true);
  a->registerObserver(&obs, true);
  // Applies the state without changing it. The feature is still off, so both entries for the
  // observer are called first and the hook runs last.
  a->notifyObservers();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"obs hears A off", "obs hears A off", "hook A off"}));
  gTrace.clear();
  a->registerObserver(&obs, false);
  a->registerObserver(&obs, false);  // absent: no effect
  a->notifyObservers();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"hook A off"}));
}

TEST_F(FeatureFixture, ManagerFindsByExactNameAndLogsUnknown) {
  feature::FeatureManager m;
  auto* a = new TestFeature("Clipboard", &m);
  auto* b = new TestFeature("Bell", &m);
  EXPECT_EQ(m.findFeature("Bell"), b);
  EXPECT_EQ(m.findFeature("bell"), nullptr);
  // "Clipboard" was created first, so it stands at the front of the list.
  EXPECT_EQ(m.findByPointer(a), m.features().begin());
  EXPECT_EQ(m.findByName("nosuch"), m.features().end());

  struct Case {
    const char* name;
    bool enabled;
    const char* line;
  };
  const Case cases[] = {
      {"Clipboard", true, "Feature 100 Enable Clipboard"},
      {"clipboard", false, "FeatureMgr 0 Cannot enable unknown feature: clipboard"},
      {"", false, "FeatureMgr 0 Cannot enable unknown feature: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    m.enableFeature(c.name, true);
    // Exactly one line is expected: the feature's own when the name matches, the manager's error
    // when it does not. "clipboard" differs from "Clipboard" only in case and is unknown.
    EXPECT_EQ(withLevels(log), std::vector<std::string>{c.line});
  }
  EXPECT_TRUE(a->isEnabled());
  EXPECT_FALSE(b->isEnabled());
  // Clipboard is already on from the first case, so this changes only Bell.
  m.enableAll(true);
  EXPECT_TRUE(b->isEnabled());
}

TEST_F(FeatureFixture, ManagerDeletesFeaturesLastCreatedFirst) {
  {
    feature::FeatureManager m;
    new TestFeature("A", &m);
    new TestFeature("B", &m);
    auto* c = new TestFeature("C", &m);
    new TestFeature("D", &m);
    // Taking one out of the middle leaves A, B, D, and the order of the others must hold.
    delete c;  // unregisters itself
    EXPECT_EQ(m.features().size(), 3u);
    // Drops the "delete C" entry, so that the trace holds just what the manager's destructor does.
    gTrace.clear();
  }
  EXPECT_EQ(gTrace, (std::vector<std::string>{"delete D", "delete B", "delete A"}));
}

}  // namespace
