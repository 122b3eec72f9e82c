// The audio switch on real server cores: the module's PulseAudio source
// becomes the RFB server's and leaves it with the module; AudioEnable
// creates and drops the modules of every core; in service mode the source
// follows the desktop user, changed under its lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "StillDesktop.h"
#include "TestHost.h"
#include "aud/AudioSource.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Mutex.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/UserHelperUnix.h"
#include "score/ZelServerCore.h"
#include "smisc/SFeatureAudio.h"
#include "svr/SServerRfb.h"

namespace {

using Env = std::map<std::string, std::string>;

// The session environment the user helper hands out for the desktop user,
// counted.
struct SessionEnv : score::UserHelperUnix::Observer {
  void prepareLaunch(score::UserHelper*, os::LaunchProcess::Params& p) override {
    reads++;
    p.env = forUid(score::getDesktopUid());
  }
  static Env forUid(int uid) {
    const std::string dir = "/run/user/" + std::to_string(uid);
    return {{"PULSE_SERVER", "unix:" + dir + "/pulse/native"}, {"XDG_RUNTIME_DIR", dir}};
  }
  int reads = 0;
};

// Records the settings the source holds each time it says it changed;
// notifyCallbacks calls it holding the source's lock.
struct SourceWatch : aud::AudioSource::Callback {
  explicit SourceWatch(aud::AudioSourcePulse* s) : source(s) { source->addCallback(this); }
  ~SourceWatch() override { source->removeCallback(this); }
  void sourceChanged() override { seen.emplace_back(source->uid(), source->environment()); }
  aud::AudioSourcePulse* source;  // not owned
  std::vector<std::pair<int, Env>> seen;
};

// The feature in a server manager, and cores of a still desktop.
struct Fixture {
  explicit Fixture(int mode) {
    score::setMode(mode);
    feature = new smisc::SFeatureAudio(&manager);
    feature->setEnabled(true);
  }
  ~Fixture() {
    for (auto& core : cores)
      manager.coreStarted(core.get(), false);
    cores.clear();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
    score::setMode(score::kModeUser);
  }
  score::ZelServerCore* startCore(bool ownDisplay = false) {
    cores.push_back(
        std::make_unique<score::ZelServerCore>(&desktop, &host, 0, int(cores.size()), true));
    score::ZelServerCore* core = cores.back().get();
    core->setOwnDisplay(ownDisplay);
    core->setUserHelper(&helper);
    core->startFeatures();
    return core;
  }
  smisc::SModuleAudio* module(score::ZelServerCore* core) {
    return dynamic_cast<smisc::SModuleAudio*>(feature->findModule(core));
  }

  io::FdSelectManager loop{true};
  score::ServerManager manager{0, 0};
  smisc::SFeatureAudio* feature = nullptr;  // the manager's
  svrtest::StillDesktop desktop{32, 24};
  smisc_test::TestHost host;
  SessionEnv sessionEnv;
  score::UserHelperUnix helper{&sessionEnv};
  std::vector<std::unique_ptr<score::ZelServerCore>> cores;
};

TEST(Audio, ModuleSourceIsTheServersWhileTheModuleLives) {
  // The own-display flag of the core and the settings of its source.
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own display" : "other display");
    Fixture f(score::kModeVirtual);
    score::ZelServerCore* core = f.startCore(own);
    smisc::SModuleAudio* m = f.module(core);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->source(), nullptr);
    EXPECT_EQ(core->getServer()->audioSource(), m->source());
    const aud::PulseCaptureSettings settings = m->source()->settings();
    EXPECT_EQ(settings.iconName, "zelserver48x48");
    EXPECT_EQ(settings.blankDisplay, own);
    // A configuration change hands it over again.
    core->getServer()->setAudioSource(nullptr);
    core->configChanged();
    EXPECT_EQ(core->getServer()->audioSource(), m->source());
    // Switched off: the module goes and takes its source off the server.
    f.feature->setEnabled(false);
    EXPECT_EQ(f.module(core), nullptr);
    EXPECT_EQ(core->getServer()->audioSource(), nullptr);
  }
}

TEST(Audio, AudioEnableDropsAndMakesTheModulesOfEveryCore) {
  Fixture f(score::kModeVirtual);
  std::vector<score::ZelServerCore*> cores = {f.startCore(true), f.startCore(false)};
  const struct {
    const char* value;
    bool modules;
  } steps[] = {{"0", false}, {"0", false}, {"1", true}, {"0", false}, {"1", true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.value);
    ASSERT_TRUE(smisc::audioEnableParam().setParam(s.value, plat::kPriorityPreference));
    EXPECT_EQ(f.feature->isEnabled(), s.modules);
    for (score::ZelServerCore* core : cores) {
      smisc::SModuleAudio* m = f.module(core);
      EXPECT_EQ(m != nullptr, s.modules);
      EXPECT_EQ(core->getServer()->audioSource(), m ? m->source() : nullptr);
    }
  }
  smisc::audioEnableParam().unset(plat::kPriorityPreference, true);
  EXPECT_TRUE(f.feature->isEnabled());
}

TEST(Audio, ServiceModeSourceFollowsTheDesktopUserUnderItsLock) {
  Fixture f(score::kModeService);
  score::setDesktopUid(1000);
  score::ZelServerCore* core = f.startCore();
  smisc::SModuleAudio* m = f.module(core);
  ASSERT_NE(m, nullptr);
  aud::AudioSourcePulse* source = m->source();
  // The user known at start is taken at once.
  EXPECT_EQ(source->uid(), 1000);
  EXPECT_EQ(source->environment(), SessionEnv::forUid(1000));
  EXPECT_EQ(f.sessionEnv.reads, 1);
  EXPECT_EQ(core->getServer()->audioSource(), source);

  // Each step: the new desktop user, and how often the environment has
  // been read after it (only a different user needs a new one).
  struct Step {
    int uid;
    int reads;
  };
  const Step steps[] = {{1001, 2}, {1001, 2}, {1000, 3}, {0, 4}, {0, 4}};
  SourceWatch watch(source);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.uid);
    const int before = source->uid();
    const Env beforeEnv = source->environment();
    // Another thread holds the lock while the user changes: the change
    // waits for it, so that thread keeps seeing the old pair.
    std::atomic<bool> held{false};
    std::pair<int, Env> seenWhileHeld;
    std::thread holder([&] {
      plat::MutexLocker hold(source->mutex());
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seenWhileHeld = {source->uid(), source->environment()};
    });
    while (!held)
      std::this_thread::yield();
    core->getServer()->setAudioSource(nullptr);
    watch.seen.clear();
    score::setDesktopUid(s.uid);
    core->desktopUserChanged();
    holder.join();
    EXPECT_EQ(seenWhileHeld.first, before);
    EXPECT_EQ(seenWhileHeld.second, beforeEnv);
    // The listeners are told once, and see the new pair.
    const std::vector<std::pair<int, Env>> told = {{s.uid, SessionEnv::forUid(s.uid)}};
    EXPECT_EQ(watch.seen, told);
    EXPECT_EQ(f.sessionEnv.reads, s.reads);
    // Handed to the server again.
    EXPECT_EQ(core->getServer()->audioSource(), source);
  }
}

TEST(Audio, OutsideServiceModeTheDesktopUserChangesNothing) {
  for (int mode : {score::kModeUser, score::kModeVirtual}) {
    SCOPED_TRACE(mode);
    Fixture f(mode);
    score::setDesktopUid(1000);
    score::ZelServerCore* core = f.startCore();
    smisc::SModuleAudio* m = f.module(core);
    ASSERT_NE(m, nullptr);
    SourceWatch watch(m->source());
    score::setDesktopUid(1001);
    core->desktopUserChanged();
    EXPECT_EQ(m->source()->uid(), -1);
    EXPECT_TRUE(m->source()->environment().empty());
    EXPECT_TRUE(watch.seen.empty());
    EXPECT_EQ(f.sessionEnv.reads, 0);
    EXPECT_EQ(core->getServer()->audioSource(), m->source());
  }
}

}  // namespace
