/*
 * Keeps one status event in step with the configuration: updateStatus withdraws the event, looks
 * for single sign-on in the authentication flows and then in the security types, and raises the
 * event again if it is on offer without a usable library.
 */
#include "sso/SModuleSingleSignOn.h"

#include <vector>

#include "http/HttpHelpers.h"
#include "io/Io.h"
#include "kxauth/AuthRequest.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthFlows.h"
#include "loc/Localize.h"
#include "plat/String.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "rfb/secTypes.h"
#include "score/SModuleMgr.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "sso/ssoMessages.h"

namespace sso {

namespace {

const int kTextsRegistered = registerMessages();

// The family's list ends with a 0 entry; a null list counts as having no members.
bool inFamily(const char* family, uint32_t number) {
  for (const uint32_t* n = rfb::secTypeFamily(family); n && *n; n++)
    if (*n == number) return true;
  return false;
}

}  // namespace

SModuleSingleSignOn::SModuleSingleSignOn(score::SModuleMgr* core, rfb::SSecTypeFactoryMgr* secTypes,
                                         kxauth::SAuthFactoryMgr* auth,
                                         std::function<bool()> libraryUsable)
    : score::SModule(core),
      secTypes_(secTypes),
      auth_(auth),
      libraryUsable_(std::move(libraryUsable)) {
  (void)kTextsRegistered;
  // Kept with the owner record so that the destructor can remove the event without the core; the
  // database must therefore outlive this module.
  events_.database = core->getEventDb();
}

SModuleSingleSignOn::~SModuleSingleSignOn() {
  events_.database->removeNode(kEvent, &events_);
}

void SModuleSingleSignOn::updateStatus(score::SModuleMgr* core) {
  score::StatusEventDb* events = core->getEventDb();
  // Removed before any check, so that every early return below leaves no outdated event behind.
  events->removeNode(kEvent, &events_);
  const io::IoFlags none;
  bool configured = false;
  if (auth_) {
    kxauth::SAuthFlows flows;
    auth_->getFlows(flows, none);
    configured = flows.containsMethod(kxauth::kAuthSingleSignOn);
  }
  if (!configured && secTypes_) {
    std::vector<uint32_t> types;
    secTypes_->getSecTypes(types, nullptr, none);
    for (uint32_t t : types)
      if (inFamily("SSO", t)) configured = true;
  }
  // The library is probed only when single sign-on is configured. An empty libraryUsable_ counts
  // as unusable, so the event is raised then too.
  if (!configured || (libraryUsable_ && libraryUsable_())) return;
  score::StatusEvent e;
  e.name.assign(kEvent);
  e.severity = score::StatusEvent::kWarning;
  e.title.assign(loc::translate("sso_event_err_notconfigured_title"));
  e.description.assign(loc::translate("sso_event_err_notconfigured_desc"));
  e.solution.assign(loc::translate("sso_event_err_notconfigured_sol"));
  e.setRecovery(score::StatusEvent::kRecoverHelp, http::productUri("/docs/sso.html").str(), 0);
  events->raiseEvent(&events_, e);
}

}  // namespace sso
