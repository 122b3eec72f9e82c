#pragma once

#include "score/SFeature.h"

namespace chat {

// "Chat": one SModuleChat per server core. Always enabled; EnableChat
// decides whether the modules offer chat.
class SFeatureChat : public score::SFeature {
 public:
  explicit SFeatureChat(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace chat
