#include "pubKey/svr/SModulePubkeyAuth.h"

#include "http/HttpHelpers.h"
#include "io/Io.h"
#include "kxauth/AuthRequest.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthFlows.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "pubKey/pubKeyMessages.h"
#include "score/SModuleMgr.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"

namespace pubKey {

namespace {

const int kTextsRegistered = (registerMessages(), 0);

bool userStoreConfigured() {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam("LdapCertificateUserStore");
  if (!p) return false;
  plat::String value = p->getValueStr();
  return !value.isNull() && value.get()[0] != '\0';
}

}  // namespace

SModulePubkeyAuth::SModulePubkeyAuth(score::SModuleMgr* core, kxauth::SAuthFactoryMgr* auth,
                                     std::function<bool()> libraryUsable)
    : score::SModule(core), auth_(auth), libraryUsable_(std::move(libraryUsable)) {
  (void)kTextsRegistered;
  events_.database = core->getEventDb();
}

SModulePubkeyAuth::~SModulePubkeyAuth() {
  events_.database->removeNode(kEvent, &events_);
}

void SModulePubkeyAuth::updateStatus(score::SModuleMgr* core) {
  score::StatusEventDb* events = core->getEventDb();
  events->removeNode(kEvent, &events_);
  bool configured = false;
  if (auth_) {
    const io::IoFlags none;
    kxauth::SAuthFlows flows;
    auth_->getFlows(flows, none);
    configured = flows.containsMethod(kxauth::kAuthPublicKey);
  }
  if (!configured || !userStoreConfigured() || (libraryUsable_ && libraryUsable_())) return;
  score::StatusEvent e;
  e.name.assign(kEvent);
  e.severity = score::StatusEvent::kWarning;
  e.title.assign(loc::translate("pubKey_event_err_notconfigured_title"));
  e.description.assign(loc::translate("pubKey_event_err_notconfigured_desc"));
  e.solution.assign(loc::translate("pubKey_event_err_notconfigured_sol"));
  e.setRecovery(score::StatusEvent::kRecoverHelp,
                http::productUri("/docs/certificate-auth.html").str(), 0);
  events->raiseEvent(&events_, e);
}

}  // namespace pubKey
