#include "smisc/FeatureUserPasswdVerifier.h"

#include <strings.h>

#include <cstring>

#include "kxauth/SAuthUserPasswd.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "smisc/smiscMessages.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

const char* const kNodeEnc = "Dgn/Server/Enc";
const char* const kNodeAuth = "Dgn/Server/Auth";
const char* const kNodeChains = "Dlg/Authentication";
const char* const kEventEmpty = "PasswordEmpty";
const char* const kEventBadAuth = "BadAuth";

score::StatusEvent makeEvent(const char* name, int severity, const char* title, const char* desc,
                             const char* sol) {
  score::StatusEvent e;
  e.name.assign(name);
  e.severity = severity;
  e.title.assign(loc::translate(title));
  e.description.assign(loc::translate(desc));
  e.solution.assign(loc::translate(sol));
  e.setRecovery(score::StatusEvent::kRecoverOptions, "security", 0);
  return e;
}

}  // namespace

FeatureUserPasswdVerifier::FeatureUserPasswdVerifier(score::SFeatureManager* manager)
    : score::SFeatureSecurity("UserPasswdVerifier", manager) {
  (void)kRegistered;
}

void FeatureUserPasswdVerifier::registerFactories() {
  authFactories.push_back(std::make_unique<kxauth::SAuthUserPasswdFactory>(
      getManager()->authFactoryMgr(), &verifiers_));
}

score::SModule* FeatureUserPasswdVerifier::createModule(score::SModuleMgr* core) {
  return new SModuleUserPasswdVerifier(core);
}

SModuleUserPasswdVerifier::SModuleUserPasswdVerifier(score::SModuleMgr* core)
    : score::SModule(core) {
  info_.database = core->getInfoDb();
  events_.database = core->getEventDb();
}

SModuleUserPasswdVerifier::~SModuleUserPasswdVerifier() {
  for (const char* path : {kNodeEnc, kNodeAuth, kNodeChains})
    info_.database->removeNode(path, &info_);
  for (const char* name : {kEventEmpty, kEventBadAuth})
    events_.database->removeNode(name, &events_);
}

void SModuleUserPasswdVerifier::updateStatus(score::SModuleMgr* core) {
  score::StatusDb* info = core->getInfoDb();
  auto* events = core->getEventDb();
  plat::String encryption = svr::encryptionParam().getValueStr();
  plat::String types = svr::securityTypesParam().getValueStr();
  plat::String authentication = svr::authenticationParam().getValueStr();
  {
    auto node = info->openNode(kNodeEnc, 4, &info_, true);
    if (strcasecmp(types.str(), "<auto>") == 0)
      node->setTextf("Encryption: %s", encryption.str());
    else
      node->setTextf("Encryption: %s (SecurityTypes=%s)", encryption.str(), types.str());
  }
  info->openNode(kNodeAuth, 5, &info_, true)->setTextf("Authentication: %s", authentication.str());
  {
    plat::String chains = svr::SAuthentication::formatChains(
        svr::SAuthentication::parseChains(authentication.str(), false));
    info->openNode(kNodeChains, 0, &info_, true)->setText(chains.str());
  }

  if (svr::SAuthentication::allowsNone(authentication.str()))
    events->raiseEvent(
        &events_,
        makeEvent(kEventEmpty, score::StatusEvent::kWarning, "smisc_upv_event_no_auth_title",
                  "smisc_upv_event_no_auth_desc", "smisc_upv_event_no_auth_sol"));
  else
    events->removeNode(kEventEmpty, &events_);

  bool bad = false;
  try {
    svr::SAuthentication::parseChains(authentication.str(), true);
  } catch (plat::Exception& e) {
    if (strncmp(e.str(), "Unknown auth method", 19) != 0) throw;
    bad = true;
  }
  if (bad)
    events->raiseEvent(
        &events_, makeEvent(kEventBadAuth, score::StatusEvent::kError, "smisc_upv_event_bad_auth",
                            "smisc_upv_event_bad_auth_desc", "smisc_upv_event_bad_auth_sol"));
  else
    events->removeNode(kEventBadAuth, &events_);
}

}  // namespace smisc
