#pragma once

// The desktop's sound: per core one PulseAudio source, handed to the core's
// RFB server for the viewers' audio tracks and kept pointed at the desktop
// user's sound server.

#include <memory>

#include "plat/ParameterChangedCallback.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace aud {
class AudioSourcePulse;
}
namespace plat {
class BoolParameter;
}

namespace smisc {

// AudioEnable, true by default.
plat::BoolParameter& audioEnableParam();

class SModuleAudio : public score::SModule {
 public:
  // The icon the captures announce to the sound server.
  static constexpr const char* kIconName = "zelserver48x48";

  // The source blanks DISPLAY when the core serves the system's own
  // virtual display.
  explicit SModuleAudio(score::SModuleMgr* core);
  // Takes the source off the RFB server before it goes.
  ~SModuleAudio() override;

  // Hands the source to the RFB server again.
  void configChanged(score::SModuleMgr* core) override;
  // Service mode only: the source follows the desktop's user (uid and, for
  // a new user, the environment of that user's session).
  void desktopUserChanged(score::SModuleMgr* core) override;

  aud::AudioSourcePulse* source() const { return source_.get(); }

 private:
  std::unique_ptr<aud::AudioSourcePulse> source_;
};

// "Audio": enabled when switched on and AudioEnable is true; a change of
// AudioEnable creates or drops the modules of every core.
class SFeatureAudio : public score::SFeature, private plat::ParameterChangedCallback {
 public:
  explicit SFeatureAudio(score::SFeatureManager* manager);
  ~SFeatureAudio() override;

  bool isEnabled() const override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
};

}  // namespace smisc
