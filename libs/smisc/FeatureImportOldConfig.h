#pragma once

#include "plat/StrMap.h"
#include "score/SFeature.h"

namespace smisc {

// Turns passwords that the user's own file still holds in the old
// reversible form into password-hash records, once at start-up.
class FeatureImportOldConfig : public score::SFeature {
 public:
  explicit FeatureImportOldConfig(score::SFeatureManager* manager);

 private:
  void convert(const char* name);

  plat::StrCaseMap old_;
  plat::StrCaseMap new_;
};

}  // namespace smisc
