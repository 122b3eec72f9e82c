#pragma once

#include "plat/String.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace http {
class ProxyConfigParam;
}

namespace smisc {

// Shows the proxy choice in the core's "Info" tree as "Dgn/Server/Proxy".
class SModuleProxy : public score::SModule {
 public:
  // proxy: the feature's settings, not owned.
  SModuleProxy(score::SModuleMgr* core, http::ProxyConfigParam* proxy);
  ~SModuleProxy() override;

  void updateStatus(score::SModuleMgr* core) override;

  // "Proxy: None", "Proxy: System" or "Proxy: " and the setting with the
  // user information of a URL shown as "***:***@".
  static plat::String statusText(const char* server);

 private:
  score::SModuleMgr* core_;        // not owned
  score::StatusDbOwner status_;    // the core's "Info" tree
  http::ProxyConfigParam* proxy_;  // not owned
};

}  // namespace smisc
