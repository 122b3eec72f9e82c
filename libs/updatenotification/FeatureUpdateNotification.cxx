#include "updatenotification/FeatureUpdateNotification.h"

#include <stdlib.h>
#include <strings.h>

#include "os/PersistentStore.h"

namespace updatenotification {

FeatureUpdateNotification::FeatureUpdateNotification(score::SFeatureManager* manager)
    : score::SFeature("UpdateNotification", manager) {}

void FeatureUpdateNotification::cleanupUpdates(os::PersistentStore* store) {
  (store ? *store : os::PersistentStore::instance()).remove("updates");
}

bool FeatureUpdateNotification::processArg(score::ArgCursor& cursor) {
  if (!*cursor || strcasecmp(*cursor, "-cleanupUpdates") != 0) return false;
  cleanupUpdates(env_.store);
  if (exit_) {
    exit_(0);
    return true;
  }
  exit(0);
}

score::SModule* FeatureUpdateNotification::createModule(score::SModuleMgr* core) {
  return new SModuleUpdateNotification(core, env_);
}

}  // namespace updatenotification
