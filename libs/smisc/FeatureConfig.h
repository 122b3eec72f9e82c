#pragma once

#include "score/SFeature.h"

namespace smisc {

// The configuration commands shared by the configuration features:
// "-dumpXML" writes the whole configuration as an XML parameter file to
// standard output and ends the process with status 0.
class FeatureConfig : public score::SFeature {
 public:
  FeatureConfig(const char* name, score::SFeatureManager* manager);
  bool processArg(score::ArgCursor& cursor) override;
};

}  // namespace smisc
