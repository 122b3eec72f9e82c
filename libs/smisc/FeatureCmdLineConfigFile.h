#pragma once

#include "score/SFeature.h"

namespace smisc {

// "-zelconfigfile FILE": a parameter file read at priority 10 from the
// command line.
class FeatureCmdLineConfigFile : public score::SFeature {
 public:
  explicit FeatureCmdLineConfigFile(score::SFeatureManager* manager);
  bool processArg(score::ArgCursor& cursor) override;
  void printOptionUsage(FILE* out, bool all) override;
};

}  // namespace smisc
