#include "score/SFeatureManager.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Skip.h"
#include "TestCore.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthProtoFactory.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "rfb/SCipher.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "score/Mode.h"
#include "score/SFeatureSecurity.h"
#include "score/SModule.h"
#include "score/ServerManager.h"
#include "score/ServiceArgs.h"

namespace {

using plattest::LogCapture;
using score_test::TestCore;

plat::StringParameter testParam("ScoreTestParam", "A parameter of the feature tests", "unset");

std::vector<std::string> gTrace;
int gLiveModules = 0;
int gLiveFactories = 0;

class TraceModule : public score::SModule {
 public:
  TraceModule(score::SModuleMgr* core, std::string name) : score::SModule(core), name_(std::move(name)) {
    gLiveModules++;
  }
  ~TraceModule() override {
    gLiveModules--;
    gTrace.push_back("delete module " + name_);
  }
  void configChanged(score::SModuleMgr*) override { gTrace.push_back("config " + name_); }
  void reload() override { gTrace.push_back("reload " + name_); }

 private:
  std::string name_;
};

// A feature that records its phases, takes "-<name>" and "-<name>Value v",
// and makes one module per core.
class TraceFeature : public score::SFeature {
 public:
  TraceFeature(const char* name, score::SFeatureManager* m) : score::SFeature(name, m) {}
  void initPhase1() override { gTrace.push_back(std::string(getName()) + "1"); }
  void initPhase2() override { gTrace.push_back(std::string(getName()) + "2"); }
  void initPhase3() override { gTrace.push_back(std::string(getName()) + "3"); }
  bool processArg(score::ArgCursor& cursor) override {
    std::string flag = std::string("-") + getName();
    if (flag == *cursor) {
      gTrace.push_back("flag " + flag);
      return true;
    }
    if (flag + "Value" == *cursor && cursor[1]) {
      cursor++;  // leave the cursor on the value it consumed
      gTrace.push_back(flag + "Value=" + *cursor);
      return true;
    }
    return false;
  }
  void serverStarting() override { gTrace.push_back(std::string("starting ") + getName()); }
  void serverStarted() override { gTrace.push_back(std::string("started ") + getName()); }
  void coreStarted(score::SModuleMgr* core, bool started) override {
    gTrace.push_back(std::string(started ? "core+ " : "core- ") + getName());
    if (started && throwOnStart) throw plat::Exception("feature cannot serve this core");
    score::SFeature::coreStarted(core, started);
  }
  score::SModule* createModule(score::SModuleMgr* core) override {
    return new TraceModule(core, getName());
  }
  bool throwOnStart = false;
};

struct CountedSecTypeFactory : rfb::SSecTypeFactory {
  CountedSecTypeFactory() { gLiveFactories++; }
  rfb::SSecType* create(uint32_t, rfb::SProto*) override { return nullptr; }
  ~CountedSecTypeFactory() override { gLiveFactories--; }
};
struct CountedCipherFactory : rfb::SCipherFactory {
  CountedCipherFactory() { gLiveFactories++; }
  ~CountedCipherFactory() override { gLiveFactories--; }
  std::unique_ptr<rfb::SCipher> create(uint32_t, rfb::SConnection&) override { return nullptr; }
};

class TestSecurityFeature : public score::SFeatureSecurity {
 public:
  TestSecurityFeature(const char* name, score::SFeatureManager* m) : SFeatureSecurity(name, m) {}
  void registerFactories() override {
    registrations++;
    secTypeFactories.push_back(std::make_unique<CountedSecTypeFactory>());
    cipherFactories.push_back(std::make_unique<CountedCipherFactory>());
  }
  int registrations = 0;
};

class FeatureManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTrace.clear();
    manager = std::make_unique<score::ServerManager>(0, 0);
  }
  void TearDown() override { manager.reset(); }
  TraceFeature* add(const char* name) { return new TraceFeature(name, manager.get()); }

  io::FdSelectManager loop{true};
  std::unique_ptr<score::ServerManager> manager;
};

TEST_F(FeatureManagerTest, InitialisationRunsThreePhasesInOrder) {
  add("A");
  add("B");
  manager->initFeatures();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"A1", "B1", "A2", "B2", "A3", "B3"}));
  EXPECT_EQ(score::SFeatureManager::instance(), manager.get());
}

TEST_F(FeatureManagerTest, CommandLineGoesToFeaturesThenTheConfiguration) {
  add("A");
  add("B");
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::vector<std::string> trace;
    const char* param;  // ScoreTestParam afterwards, or null: refused
  };
  const Case cases[] = {
      {"flags and a value",
       {"-B", "-AValue", "-B", "-A"},
       {"flag -B", "-AValue=-B", "flag -A", "starting A", "starting B"},
       "unset"},
      {"parameter with its value as the next argument",
       {"-ScoreTestParam", "v1", "-A"},
       {"flag -A", "starting A", "starting B"},
       "v1"},
      {"name=value", {"ScoreTestParam=v2"}, {"starting A", "starting B"}, "v2"},
      {"unknown argument", {"-A", "-nosuch", "-B"}, {"flag -A"}, nullptr},
      {"parameter name last without a value", {"-ScoreTestParam"}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gTrace.clear();
    std::vector<const char*> argv(c.args);
    argv.push_back(nullptr);
    if (c.param) {
      manager->processCommandLine(argv.data(), nullptr);
      EXPECT_STREQ(testParam.getValueStr().str(), c.param);
    } else {
      try {
        manager->processCommandLine(argv.data(), nullptr);
        ADD_FAILURE() << "accepted";
      } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.type(), "BadCmdLineArg");
        std::string bad = c.args.size() > 1 ? "-nosuch" : "-ScoreTestParam";
        EXPECT_EQ(std::string(e.message()), "Bad argument '" + bad + "'.  Run with -help for usage.");
      }
    }
    EXPECT_EQ(gTrace, c.trace);
    testParam.unset(plat::kPriorityPreference, false);
  }
}

void printKind(int kind, plat::Configuration*) {
  fprintf(stderr, "usage kind %d\n", kind);
}

TEST_F(FeatureManagerTest, HelpSwitchesCallTheUsageAndExitWithOne) {
  struct Case {
    std::vector<const char*> args;
    const char* output;
  };
  const Case cases[] = {
      {{"-help"}, "usage kind 0"},
      {{"/?", "ALL"}, "usage kind 1"},
      {{"--HELP", "Xml"}, "usage kind 2"},
      {{"-h", "other"}, "usage kind 0"},
      {{"-A", "-h", "all"}, "usage kind 1"},
  };
  add("A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<const char*> argv(c.args);
    argv.push_back(nullptr);
    EXPECT_EXIT(manager->processCommandLine(argv.data(), printKind), ::testing::ExitedWithCode(1),
                c.output);
  }
}

// In a child: service mode as uid 65534, then "-h xml".
void xmlHelpAsNobody(score::ServerManager* manager) {
  score::setMode(score::kModeService);
  if (setuid(65534) != 0) _exit(3);
  const char* argv[] = {"-h", "xml", nullptr};
  try {
    manager->processCommandLine(argv, printKind);
  } catch (const plat::Exception& e) {
    fprintf(stderr, "refused: %s\n", e.message());
    _exit(2);
  }
  _exit(0);
}

TEST_F(FeatureManagerTest, XmlUsageInServiceModeWithoutRootIsRefused) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to drop to another user";
  EXPECT_EXIT(xmlHelpAsNobody(manager.get()), ::testing::ExitedWithCode(2),
              "^refused: Administrator privileges are required for this operation.\n$");
}

TEST_F(FeatureManagerTest, OneModulePerEnabledFeatureAndCoreWhileFeaturesSwitch) {
  TraceFeature* a = add("A");
  TraceFeature* b = add("B");
  manager->enableAll(true);
  TestCore core1(loop), core2(loop);
  manager->coreStarted(&core1, true);
  manager->coreStarted(&core2, true);
  EXPECT_EQ(gLiveModules, 4);
  EXPECT_EQ(core1.modules.size(), 2u);
  EXPECT_EQ(core1.configChanges, 1);
  // The new modules heard the first configuration change.
  EXPECT_EQ(std::count(gTrace.begin(), gTrace.end(), "config A"), 2);

  struct Step {
    TraceFeature* feature;
    bool on;
    int live;
  };
  const Step steps[] = {{a, false, 2}, {a, false, 2}, {a, true, 4}, {b, false, 2}, {a, false, 0},
                        {b, true, 2},  {a, true, 4}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.feature->getName()) + (s.on ? " on" : " off"));
    s.feature->setEnabled(s.on);
    EXPECT_EQ(gLiveModules, s.live);
    for (TestCore* core : {&core1, &core2}) {
      EXPECT_EQ(a->findModule(core) != nullptr, a->isEnabled());
      EXPECT_EQ(b->findModule(core) != nullptr, b->isEnabled());
      EXPECT_EQ(core->modules.size(), size_t(s.live / 2));
    }
  }
  // Re-applying a state creates nothing new.
  a->notifyObservers();
  EXPECT_EQ(gLiveModules, 4);

  // A deleted module is no longer called.
  a->setEnabled(false);
  gTrace.clear();
  core1.reload();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"reload B", "config B"}));

  // Stopping a core asks the features last created first.
  gTrace.clear();
  manager->coreStarted(&core1, false);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"core- B", "delete module B", "core- A"}));
  EXPECT_TRUE(core1.modules.empty());
  EXPECT_EQ(manager->cores(), (std::vector<score::SModuleMgr*>{&core2}));
  manager->coreStarted(&core2, false);
  EXPECT_EQ(gLiveModules, 0);
}

// Each module records, as it goes, whether its core still listed it.
class ListedModule : public score::SModule {
 public:
  ListedModule(TestCore* core, std::string name)
      : score::SModule(core), core_(core), name_(std::move(name)) {}
  ~ListedModule() override {
    bool listed =
        std::find(core_->modules.begin(), core_->modules.end(), this) != core_->modules.end();
    gTrace.push_back("delete " + name_ + (listed ? " listed" : " unlisted"));
  }

 private:
  TestCore* core_;  // not owned; outlives this
  std::string name_;
};

TEST_F(FeatureManagerTest, ModulesGoUnlistedInCreationOrder) {
  struct Case {
    const char* name;
    bool deleteFeature;  // else stop the first core
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {"feature deleted", true, {"delete 1a unlisted", "delete 2 unlisted", "delete 1b unlisted"}},
      {"core stopped", false, {"delete 1a unlisted", "delete 1b unlisted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* feature = new score::SFeature("Owner", manager.get());
    TestCore core1(loop), core2(loop);
    manager->coreStarted(&core1, true);
    manager->coreStarted(&core2, true);
    feature->registerModule(new ListedModule(&core1, "1a"), true);
    feature->registerModule(new ListedModule(&core2, "2"), true);
    feature->registerModule(new ListedModule(&core1, "1b"), true);
    EXPECT_EQ(feature->modules().size(), 3u);
    gTrace.clear();
    if (c.deleteFeature) {
      delete feature;
    } else {
      feature->removeModules(&core1);
      EXPECT_EQ(feature->findModule(&core1), nullptr);
      EXPECT_NE(feature->findModule(&core2), nullptr);
    }
    EXPECT_EQ(gTrace, c.trace);
    manager->coreStarted(&core1, false);
    manager->coreStarted(&core2, false);
    if (!c.deleteFeature) delete feature;
  }
}

TEST_F(FeatureManagerTest, UnregisteredModuleIsHandedBackUndeleted) {
  auto* feature = new score::SFeature("Owner", manager.get());
  TestCore core(loop);
  manager->coreStarted(&core, true);
  auto* module = new ListedModule(&core, "m");
  feature->registerModule(module, true);
  EXPECT_EQ(core.modules.size(), 1u);
  feature->registerModule(module, false);
  std::unique_ptr<ListedModule> owned(module);
  EXPECT_TRUE(feature->modules().empty());
  EXPECT_TRUE(core.modules.empty());
  EXPECT_EQ(feature->findModule(&core), nullptr);
  gTrace.clear();
  delete feature;
  EXPECT_TRUE(gTrace.empty());
  owned.reset();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"delete m unlisted"}));
  manager->coreStarted(&core, false);
}

TEST_F(FeatureManagerTest, StoppedCoreClosesItsUiChannelWithoutTellingItsOwner) {
  add("A");
  TestCore core(loop);
  manager->coreStarted(&core, true);
  manager->coreStarted(&core, false);
  EXPECT_FALSE(core.uiIpc.isAttached());
  EXPECT_EQ(core.uiClosedTold, 0);
}

TEST_F(FeatureManagerTest, CoreThatFailsToStartIsForgotten) {
  TraceFeature* a = add("A");
  TraceFeature* b = add("B");
  TraceFeature* c = add("C");
  manager->enableAll(true);
  b->throwOnStart = true;
  auto core = std::make_unique<TestCore>(loop);
  gTrace.clear();
  EXPECT_THROW(manager->coreStarted(core.get(), true), plat::Exception);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"core+ A", "core+ B", "core- A", "delete module A"}));
  EXPECT_TRUE(manager->cores().empty());
  EXPECT_EQ(gLiveModules, 0);
  // The host deletes the core; switching features must not reach it.
  core.reset();
  a->setEnabled(false);
  c->setEnabled(false);
  a->setEnabled(true);
  EXPECT_EQ(gLiveModules, 0);
}

TEST_F(FeatureManagerTest, DefaultModuleLeavesTheStatusDialogToTheCore) {
  struct Plain : score::SFeature {
    using score::SFeature::SFeature;
    score::SModule* createModule(score::SModuleMgr* core) override { return new score::SModule(core); }
  };
  new Plain("Plain", manager.get());
  manager->enableAll(true);
  TestCore core(loop);
  manager->coreStarted(&core, true);
  ASSERT_EQ(core.modules.size(), 1u);
  // Every event reaches the module without effect.
  core.configChanged();
  core.updateStatus();
  core.uiConnected(true);
  core.desktopUserChanged();
  core.desktopStateChanged(true);
  core.reload();
  plat::StrMap props;
  core.addCoreStatus(true, props);
  EXPECT_TRUE(props.empty());
  core.showStatusDialog();
  EXPECT_TRUE(core.statusDialogByCore);
  manager->coreStarted(&core, false);
}

TEST_F(FeatureManagerTest, SecurityFeatureEnabledTwiceRegistersOnce) {
  auto* s = new TestSecurityFeature("SecurityTest", manager.get());
  s->setEnabled(true);
  s->notifyObservers();
  s->notifyObservers();
  EXPECT_EQ(s->registrations, 1);
  EXPECT_EQ(gLiveFactories, 2);
  s->setEnabled(false);
  EXPECT_EQ(gLiveFactories, 0);
  s->setEnabled(true);
  EXPECT_EQ(s->registrations, 2);
  // The manager's destruction withdraws them.
  manager.reset();
  EXPECT_EQ(gLiveFactories, 0);
}

TEST_F(FeatureManagerTest, DestroyingTheManagerDeletesFeaturesLastCreatedFirst) {
  struct Noisy : score::SFeature {
    using score::SFeature::SFeature;
    ~Noisy() override { gTrace.push_back(std::string("delete ") + getName()); }
  };
  new Noisy("A", manager.get());
  new Noisy("B", manager.get());
  new Noisy("C", manager.get());
  manager.reset();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"delete C", "delete B", "delete A"}));
  EXPECT_EQ(score::SFeatureManager::instance(), nullptr);
}

TEST_F(FeatureManagerTest, ServerStartedAndStoppedAreLogged) {
  add("A");
  LogCapture log({"ServerManager"}, 10);
  manager->serverStarted();
  EXPECT_TRUE(score::ServerManager::isServerStarted());
  EXPECT_TRUE(log.has("ServerManager: Server started"));
  EXPECT_EQ(gTrace, (std::vector<std::string>{"started A"}));
  manager.reset();
  EXPECT_EQ(log.lines.back(), "ServerManager: Server stopped");
}

TEST(FeatureManagerDeath, SecondManagerStopsTheProcess) {
  score::ServerManager first(0, 0);
  EXPECT_DEATH(score::ServerManager second(0, 0), "Assertion '!singleton' failed");
}

// Test factory managers with fixed answers.
struct FixedSecTypes : rfb::SSecTypeFactoryMgr {
  explicit FixedSecTypes(bool any) : any(any) {}
  void getSecTypes(std::vector<uint32_t>& types, std::vector<plat::String>* texts,
                   const io::IoFlags&) override {
    if (any) {
      types.push_back(2);
      if (texts) texts->emplace_back("");
    }
  }
  bool any;
};
// A method factory that offers anything.
struct AnyMethod : kxauth::SAuthFactory {
  explicit AnyMethod(kxauth::SAuthFactoryMgr* mgr) : SAuthFactory(mgr, 1) {}
  kxauth::SAuth* create(uint32_t, kxauth::SConn*, int, const uint8_t*) override { return nullptr; }
  bool writeOffer(uint32_t, kxauth::SConn*, rdr::OutStream&) override { return true; }
};
struct FixedCiphers : rfb::SCipherFactoryMgr {
  explicit FixedCiphers(bool any) : any(any) {}
  std::unique_ptr<rfb::SCipher> create(uint32_t, rfb::SConnection&) override { return nullptr; }
  void listSuites(rfb::SecNums& suites, const io::IoFlags&) override {
    if (any) suites.push_back(0x0101);
  }
  bool any;
};

TEST_F(FeatureManagerTest, AvailableSecurity) {
  struct Case {
    int secTypes;  // -1 no manager, 0 none offered, 1 some
    int ciphers;
    bool methods;
    bool available;
  };
  const Case cases[] = {
      {-1, -1, false, false}, {1, -1, false, true}, {0, 1, false, false}, {0, 1, true, true},
      {0, 0, true, false},    {-1, 1, true, true},  {1, 0, false, true},  {0, -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.secTypes) + " " + std::to_string(c.ciphers) + " " +
                 std::to_string(c.methods));
    manager->setSecTypeFactoryMgr(c.secTypes < 0 ? nullptr : std::make_unique<FixedSecTypes>(c.secTypes));
    manager->setCipherFactoryMgr(c.ciphers < 0 ? nullptr : std::make_unique<FixedCiphers>(c.ciphers));
    // The real manager: a flow is usable once its method has a factory.
    kxauth::SAuthFactoryMgr* auth = manager->authFactoryMgr();
    ASSERT_TRUE(auth);
    auth->flows.clear();
    auth->flows.emplace_back(1, kxauth::FlowStep(1, "SystemAuth"));
    std::unique_ptr<AnyMethod> method(c.methods ? new AnyMethod(auth) : nullptr);
    EXPECT_EQ(manager->hasAvailableSecurity(), c.available);
    ASSERT_TRUE(manager->authProtoFactory());
  }
}

std::string runningProgram() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  buf[n < 0 ? 0 : n] = '\0';
  return plat::normalisePath(buf).str();
}

class ScopedMode {
 public:
  explicit ScopedMode(int mode) : old_(score::getMode()) { score::setMode(mode); }
  ~ScopedMode() { score::setMode(old_); }

 private:
  int old_;
};

TEST(ServiceArgs, TextNamesTheServiceCommand) {
  const std::string prog = runningProgram();
  EXPECT_EQ(std::string(score::serviceArgsText("-joincloud", "Not joined.", ' ').str()),
            "Not joined. Run '" + prog + " -service -joincloud' instead.");
  EXPECT_EQ(std::string(score::serviceArgsText("-x", "M", '\n').str()),
            "M\nRun '" + prog + " -service -x' instead.");
  EXPECT_DEATH(score::serviceArgsText("-x", "M", 0), "Assertion 'linebreak != 0' failed");
}

TEST(ServiceArgs, CommandsOutsideAndInsideServiceMode) {
  struct Case {
    int mode;
    std::vector<const char*> args;
    bool accepted;
    int consumed;
  };
  const Case cases[] = {
      {score::kModeUser, {"-cmd"}, false, 1},
      {score::kModeUser, {"-cmd", "_FORCE"}, true, 2},
      {score::kModeService, {"-cmd", "next"}, true, 1},
      {score::kModeVirtual, {"-cmd", "_force", "x"}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.args.size()));
    ScopedMode mode(c.mode);
    std::vector<const char*> argv(c.args);
    argv.push_back(nullptr);
    score::ArgCursor cursor = argv.data();
    EXPECT_EQ(score::acceptServiceCommand(cursor), c.accepted);
    EXPECT_EQ(cursor - argv.data(), c.consumed);
  }
  // Outside service mode the command is refused with the sentence.
  ScopedMode mode(score::kModeUser);
  const char* argv[] = {"-joincloud", nullptr};
  score::ArgCursor cursor = argv;
  try {
    score::checkServiceArgs(cursor, "Use the service.");
    ADD_FAILURE() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(std::string(e.message()),
              "Use the service. Run '" + runningProgram() + " -service -joincloud' instead.");
  }
  EXPECT_FALSE(score::isServiceModeNonRoot());
}

}  // namespace
