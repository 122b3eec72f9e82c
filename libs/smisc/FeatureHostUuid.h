#pragma once

#include "score/SFeature.h"

namespace smisc {

// "-createHostId": makes sure the host identifier file exists, then ends the
// process with status 0.
class FeatureHostUuid : public score::SFeature {
 public:
  explicit FeatureHostUuid(score::SFeatureManager* manager);
  bool processArg(score::ArgCursor& cursor) override;
};

}  // namespace smisc
