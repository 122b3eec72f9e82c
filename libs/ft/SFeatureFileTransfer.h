#pragma once

#include "score/SFeature.h"

namespace ft {

// "FileTransfer": one SModuleFt per server core while enabled.
class SFeatureFileTransfer : public score::SFeature {
 public:
  explicit SFeatureFileTransfer(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace ft
