#include "smisc/SFeatureAudio.h"

#include <map>
#include <string>

#include "aud/AudioSource.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/Mutex.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "score/UserHelper.h"
#include "smisc/smiscMessages.h"
#include "svr/SServerRfb.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

plat::LogSrc vlog("SFeatureAudio");

[[maybe_unused]] plat::BoolParameter& gEnableAtStart = audioEnableParam();

}  // namespace

plat::BoolParameter& audioEnableParam() {
  static plat::BoolParameter p("AudioEnable", plat::LocKey("smisc_desc_enableaudio"), true);
  return p;
}

SModuleAudio::SModuleAudio(score::SModuleMgr* core)
    : score::SModule(core),
      source_(std::make_unique<aud::AudioSourcePulse>(kIconName, core->isOwnDisplay())) {
  if (score::isDesktopUidSet()) desktopUserChanged(core);
  if (svr::SServerRfb* server = core->getServer()) server->setAudioSource(source_.get());
}

SModuleAudio::~SModuleAudio() {
  // The connections drop their senders, and with them their captures and
  // source callbacks, before the source goes.
  svr::SServerRfb* server = getCore()->getServer();
  if (server && server->audioSource() == source_.get()) server->setAudioSource(nullptr);
  source_.reset();
}

void SModuleAudio::configChanged(score::SModuleMgr* core) {
  if (svr::SServerRfb* server = core->getServer()) server->setAudioSource(source_.get());
}

void SModuleAudio::desktopUserChanged(score::SModuleMgr* core) {
  if (score::getMode() != score::kModeService) return;
  const int uid = score::getDesktopUid();
  {
    // The captures read both on the audio thread.
    plat::MutexLocker hold(source_->mutex());
    if (source_->uid() != uid) {
      score::UserHelper* helper = core->getUserHelper();
      source_->setEnvironment(helper ? helper->getUserEnvironment()
                                     : std::map<std::string, std::string>());
    }
    source_->setUid(uid);
  }
  vlog.debug("Desktop user %d", uid);
  source_->notifyCallbacks();
  if (svr::SServerRfb* server = core->getServer()) server->setAudioSource(source_.get());
}

SFeatureAudio::SFeatureAudio(score::SFeatureManager* manager) : score::SFeature("Audio", manager) {
  audioEnableParam().addCallback(this);
}

SFeatureAudio::~SFeatureAudio() {
  audioEnableParam().removeCallback(this);
}

bool SFeatureAudio::isEnabled() const {
  return score::SFeature::isEnabled() && audioEnableParam().getTypedValue();
}

score::SModule* SFeatureAudio::createModule(score::SModuleMgr* core) {
  return new SModuleAudio(core);
}

void SFeatureAudio::parameterChanged(plat::ConfigParameter*, int) {
  notifyObservers();
}

}  // namespace smisc
