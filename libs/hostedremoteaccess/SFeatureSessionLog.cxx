#include "hostedremoteaccess/SFeatureSessionLog.h"

#include "hostedremoteaccess/SModuleSessionLog.h"

namespace hostedremoteaccess {

SFeatureSessionLog::SFeatureSessionLog(score::SFeatureManager* manager, JoinMgr* joinMgr,
                                       const plat::SharedPtr<hosted::HostedClients>& clients)
    : score::SFeature("SessionLog", manager), joinMgr_(joinMgr), clients_(clients) {
  sessionLogDirectParam();
}

score::SModule* SFeatureSessionLog::createModule(score::SModuleMgr* core) {
  return new SModuleSessionLog(core, joinMgr_, clients_);
}

}  // namespace hostedremoteaccess
