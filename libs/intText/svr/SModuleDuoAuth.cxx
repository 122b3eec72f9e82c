#include "intText/svr/SModuleDuoAuth.h"

#include "intText/svr/duo/DuoCredentials.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/String.h"
#include "score/SModuleMgr.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace intText {

namespace {

// Complete: API host, integration key (user part) and secret key
// (password part) all present; a value that does not parse is not. Read
// with the verifier's own reader, which leaves no unwiped copy of the
// secret key behind (the general URI parser does).
bool credentialsUsable() {
  plat::StringParameter* p = plat::Configuration::global()->getStringParam("DuoCredentials");
  if (!p) return false;
  plat::String value = p->getValueStr();
  DuoCredentials credentials;  // wipes the keys when it goes
  bool usable = credentials.read(value.str());
  if (!value.empty()) plat::secureZero(value.buf(), size_t(value.length()));
  value = plat::String();
  return usable;
}

}  // namespace

SModuleDuoAuth::SModuleDuoAuth(score::SModuleMgr* core) : score::SModule(core) {
  events_.database = core->getEventDb();
}

SModuleDuoAuth::~SModuleDuoAuth() {
  if (events_.database) events_.database->removeNode(kEventName, &events_);
}

void SModuleDuoAuth::updateStatus(score::SModuleMgr* core) {
  score::StatusEventDb* events = core->getEventDb();
  if (!events) return;
  events->removeNode(kEventName, &events_);
  plat::String flows = svr::authenticationParam().getValueStr();
  if (!svr::SAuthentication::parseChains(flows.str(), false).containsText("Duo")) return;
  if (credentialsUsable()) return;
  score::StatusEvent event;
  event.name.assign(kEventName);
  event.title.assign(loc::translate("intText_duo_event_notconfigured_title"));
  event.description.assign(loc::translate("intText_duo_event_notconfigured_desc"));
  event.solution.assign(loc::translate("intText_duo_event_notconfigured_sol"));
  event.severity = score::StatusEvent::kError;
  event.setRecovery(score::StatusEvent::kRecoverOptions, "security", 0);
  events->raiseEvent(&events_, event);
}

}  // namespace intText
