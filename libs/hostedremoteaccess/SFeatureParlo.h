#pragma once

// "Parlo": guest connections by code, one SModuleParlo per server core,
// handed the query-connect module of the same core.

#include "score/SFeature.h"

namespace smisc {
class SFeatureQueryConnect;
}

namespace hostedremoteaccess {

class JoinMgr;

class SFeatureParlo : public score::SFeature {
 public:
  // joinMgr: the one of the "CloudJoin" feature; queryConnect: may be null
  // (then connections by code are refused by the query-connect module, or
  // never reach one). Neither owned; both outlive this.
  SFeatureParlo(score::SFeatureManager* manager, JoinMgr* joinMgr,
                smisc::SFeatureQueryConnect* queryConnect);

  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  JoinMgr* joinMgr_;                           // not owned
  smisc::SFeatureQueryConnect* queryConnect_;  // not owned
};

}  // namespace hostedremoteaccess
