#pragma once

#include <functional>

#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace rfb {
class SSecTypeFactoryMgr;
}

namespace kxauth {
class SAuthFactoryMgr;
}

namespace sso {

// Raises "SsoErr" on each status update while single sign-on is offered
// (method 4 in the flows, or a type of family SSO; SSOne alone does not
// count) and the GSSAPI library cannot be bound.
class SModuleSingleSignOn : public score::SModule {
 public:
  static constexpr const char* kEvent = "SsoErr";

  // secTypes, auth: not owned; outlive this.
  SModuleSingleSignOn(score::SModuleMgr* core, rfb::SSecTypeFactoryMgr* secTypes,
                      kxauth::SAuthFactoryMgr* auth, std::function<bool()> libraryUsable);
  // Clears its event.
  ~SModuleSingleSignOn() override;

  void updateStatus(score::SModuleMgr* core) override;

 private:
  score::StatusDbOwner events_;
  rfb::SSecTypeFactoryMgr* secTypes_;  // not owned
  kxauth::SAuthFactoryMgr* auth_;      // not owned
  std::function<bool()> libraryUsable_;
};

}  // namespace sso
