#include "score/SFeatureManager.h"

#include <algorithm>

#include "io/Io.h"
#include "io/MsgIpc.h"
#include "kxauth/SAuthProtoFactory.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/SecNums.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "score/SModuleMgr.h"

namespace score {

namespace {

plat::LogSrc vlog("ServerManager");

SFeatureManager* gSingleton = nullptr;

SFeature* asServerFeature(feature::Feature* f) {
  return dynamic_cast<SFeature*>(f);
}

}  // namespace

SFeatureManager::SFeatureManager() {
  const bool singleton = gSingleton != nullptr;
  PLAT_ASSERT(!singleton);
  gSingleton = this;
}

SFeatureManager::~SFeatureManager() {
  // Security features withdraw their factories while the managers exist.
  while (!features_.empty())
    delete features_.back();
  gSingleton = nullptr;
  authProtoFactory_.reset();
  authMethodsOffered_ = nullptr;
  cipherFactories_.reset();
  secTypeFactories_.reset();
}

SFeatureManager* SFeatureManager::instance() {
  return gSingleton;
}

void SFeatureManager::initFeatures() {
  for (size_t i = 0; i < features_.size(); i++)
    if (SFeature* f = asServerFeature(features_[i])) f->initPhase1();
  for (size_t i = 0; i < features_.size(); i++)
    if (SFeature* f = asServerFeature(features_[i])) f->initPhase2();
  for (size_t i = 0; i < features_.size(); i++)
    if (SFeature* f = asServerFeature(features_[i])) f->initPhase3();
}

bool SFeatureManager::processArg(ArgCursor& cursor) {
  for (size_t i = 0; i < features_.size(); i++) {
    SFeature* f = asServerFeature(features_[i]);
    if (f && f->processArg(cursor)) return true;
  }
  int argc = 0;
  while (cursor[argc])
    argc++;
  int i = 0;
  if (!plat::Configuration::global()->processArg(argc, cursor, i)) return false;
  cursor += i;
  return true;
}

void SFeatureManager::serverStarting() {
  for (size_t i = 0; i < features_.size(); i++)
    if (SFeature* f = asServerFeature(features_[i])) f->serverStarting();
}

void SFeatureManager::printCommandUsage(FILE* out, bool all) {
  for (size_t i = 0; i < features_.size(); i++)
    if (SFeature* f = asServerFeature(features_[i])) f->printCommandUsage(out, all);
}

void SFeatureManager::printOptionUsage(FILE* out, bool all) {
  for (size_t i = 0; i < features_.size(); i++)
    if (SFeature* f = asServerFeature(features_[i])) f->printOptionUsage(out, all);
}

void SFeatureManager::coreStarted(SModuleMgr* core, bool started) {
  if (started) {
    cores_.push_back(core);
    std::vector<SFeature*> done;
    try {
      for (size_t i = 0; i < features_.size(); i++) {
        SFeature* f = asServerFeature(features_[i]);
        if (!f) continue;
        f->coreStarted(core, true);
        done.push_back(f);
      }
      core->configChanged();
    } catch (...) {
      // The host deletes a core that failed to start: nothing may keep it.
      std::erase(cores_, core);
      for (auto it = done.rbegin(); it != done.rend(); ++it)
        (*it)->coreStarted(core, false);
      throw;
    }
    return;
  }
  std::erase(cores_, core);
  if (io::MsgIpc* ui = core->getUiIpc()) ui->close(false);
  for (size_t i = features_.size(); i-- > 0;) {
    if (i >= features_.size()) continue;
    if (SFeature* f = asServerFeature(features_[i])) f->coreStarted(core, false);
  }
}

SFeature* SFeatureManager::findFeature(const char* name) const {
  return asServerFeature(feature::FeatureManager::findFeature(name));
}

void SFeatureManager::setSecTypeFactoryMgr(std::unique_ptr<rfb::SSecTypeFactoryMgr> mgr) {
  secTypeFactories_ = std::move(mgr);
}

void SFeatureManager::setCipherFactoryMgr(std::unique_ptr<rfb::SCipherFactoryMgr> mgr) {
  cipherFactories_ = std::move(mgr);
}

void SFeatureManager::setAuthProtoFactory(std::unique_ptr<kxauth::SAuthProtoFactory> factory) {
  authProtoFactory_ = std::move(factory);
}

void SFeatureManager::setAuthMethodsOffered(std::function<bool()> offered) {
  authMethodsOffered_ = std::move(offered);
}

bool SFeatureManager::hasAvailableSecurity() {
  const io::IoFlags none;
  if (secTypeFactories_) {
    std::vector<uint32_t> types;
    std::vector<plat::String> texts;
    secTypeFactories_->getSecTypes(none, types, texts);
    if (!types.empty()) return true;
  }
  if (!cipherFactories_) return false;
  plat::SecNums suites;
  cipherFactories_->listSuites(suites, none);
  if (suites.empty()) return false;
  return authMethodsOffered_ && authMethodsOffered_();
}

}  // namespace score
