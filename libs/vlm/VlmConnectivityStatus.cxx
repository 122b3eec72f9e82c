#include "vlm/VlmConnectivityStatus.h"

#include "loc/Localize.h"
#include "os/HostName.h"
#include "score/StatusDb.h"
#include "vlm/vlmMessages.h"

namespace vlm {

namespace {

const int kTexts = registerMessages();

// A branch made when missing; it belongs to nobody, so that dropping an
// entry never takes the nodes other modules hang there.
void makeBranch(score::StatusDb* db, const char* path, uint32_t order) {
  if (!db->findNode(path)) db->openNode(path, order, nullptr, false);
}

}  // namespace

VlmConnectivityStatus::VlmConnectivityStatus(score::StatusDb* database) {
  (void)kTexts;
  owner_.database = database;
  makeBranch(database, "Dlg", 0);
  makeBranch(database, "Dlg/Conn", 0);
  auto node = database->openNode(kPath, 4, &owner_, true);
  plat::String name = os::getPrettyHostName();
  node->setData("text", name.str() ? name.str() : "");
  node->setData("detailHtml", loc::translate("vlm_device_group"));
}

VlmConnectivityStatus::~VlmConnectivityStatus() {
  owner_.database->removeNode(kPath, &owner_);
}

}  // namespace vlm
