#pragma once

// "SessionLog": the cloud session log, one SModuleSessionLog per server
// core.

#include "plat/SharedPtr.h"
#include "score/SFeature.h"

namespace hosted {
class HostedClients;
}

namespace hostedremoteaccess {

class JoinMgr;

class SFeatureSessionLog : public score::SFeature {
 public:
  // joinMgr: the one of the "CloudJoin" feature; not owned, outlives this.
  // clients: the hosted clients of the join manager's requests.
  SFeatureSessionLog(score::SFeatureManager* manager, JoinMgr* joinMgr,
                     const plat::SharedPtr<hosted::HostedClients>& clients);

  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  JoinMgr* joinMgr_;  // not owned
  plat::SharedPtr<hosted::HostedClients> clients_;
};

}  // namespace hostedremoteaccess
