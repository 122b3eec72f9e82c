#include "score/SFeatureManager.h"

#include <algorithm>

#include "io/Io.h"
#include "io/MsgIpc.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthProtoImpl.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "rfb/SecNums.h"
#include "score/SModuleMgr.h"
#include "svr/ServerFactoryMgrs.h"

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
  // The server's managers, in this order, each following the security
  // policy from the start; unauthenticated flows get anonymous sessions.
  setSecTypeFactoryMgr(std::make_unique<svr::SSecTypeFactoryMgr>());
  setCipherFactoryMgr(std::make_unique<svr::SCipherFactoryMgr>());
  setAuthFactoryMgr(std::make_unique<svr::SAuthFactoryMgr>(true));
}

SFeatureManager::~SFeatureManager() {
  // Security features withdraw their factories while the managers exist.
  while (!features_.empty())
    delete features_.back();
  gSingleton = nullptr;
  authProtoFactory_.reset();
  authFactories_.reset();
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

void SFeatureManager::setAuthFactoryMgr(std::unique_ptr<kxauth::SAuthFactoryMgr> mgr) {
  authProtoFactory_.reset();
  authFactories_ = std::move(mgr);
  if (authFactories_)
    authProtoFactory_ = std::make_unique<kxauth::SAuthProtoFactoryImpl>(authFactories_.get());
}

kxauth::SAuthProtoFactory* SFeatureManager::authProtoFactory() const {
  return authProtoFactory_.get();
}

bool SFeatureManager::hasAvailableSecurity() {
  const io::IoFlags none;
  if (secTypeFactories_) {
    std::vector<uint32_t> types;
    std::vector<plat::String> texts;
    secTypeFactories_->getSecTypes(types, &texts, none);
    if (!types.empty()) return true;
  }
  if (!cipherFactories_) return false;
  rfb::SecNums suites;
  cipherFactories_->listSuites(suites, none);
  if (suites.empty()) return false;
  if (!authFactories_) return false;
  kxauth::SAuthFlows flows;
  authFactories_->getFlows(flows, none);
  return !flows.empty();
}

}  // namespace score
