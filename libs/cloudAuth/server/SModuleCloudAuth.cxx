/*
 * Publishes the Authentication setting as a text node in the core's information tree. updateStatus
 * formats the setting afresh on each call but touches the tree only when the text differs from the
 * last one shown.
 */
#include "cloudAuth/server/SModuleCloudAuth.h"

#include <string.h>

#include "plat/ConfigParameter.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace cloudAuth {

SModuleCloudAuth::SModuleCloudAuth(score::SModuleMgr* core) : score::SModule(core) {
  info_.database = core->getInfoDb();
}

SModuleCloudAuth::~SModuleCloudAuth() {
  if (info_.database) info_.database->removeNode("Dlg/Authentication", &info_);
}

void SModuleCloudAuth::updateStatus(score::SModuleMgr*) {
  plat::String value = svr::authenticationParam().getValueStr();
  plat::String text =
      svr::SAuthentication::formatChains(svr::SAuthentication::parseChains(value.str(), false));
  // shown_ is null until the first publication, so the first call writes the node whatever the
  // text is.
  if (!shown_.isNull() && strcmp(shown_.get(), text.str()) == 0) return;
  shown_ = plat::String(text.str());
  // The parent is opened without an owner, so the destructor withdraws only the child that was
  // opened with info_.
  if (!info_.database->findNode("Dlg")) info_.database->openNode("Dlg", 0, nullptr, false);
  auto node = info_.database->openNode("Dlg/Authentication", 0, &info_, true);
  node->setText(shown_.get());
}

}  // namespace cloudAuth
