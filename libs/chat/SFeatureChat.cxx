/*
 * Names the feature "Chat" and builds a fresh SModuleChat on every createModule call.
 */
#include "chat/SFeatureChat.h"

#include "chat/SModuleChat.h"

namespace chat {

SFeatureChat::SFeatureChat(score::SFeatureManager* manager) : score::SFeature("Chat", manager) {}

score::SModule* SFeatureChat::createModule(score::SModuleMgr* core) {
  return new SModuleChat(core);
}

}  // namespace chat
