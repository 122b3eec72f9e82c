#pragma once

#include "score/SFeature.h"

namespace smisc {

// The configuration commands shared by the configuration features:
// "-dumpXML" writes the whole configuration as an XML parameter file to
// standard output and ends the process with status 0; "-configHelper"
// connects back to the configuration tool that started this process
// through the launch pipe named by the arguments that follow, serves it
// until it closes the channel and ends the process with status 0. Both
// need root in service mode.
class FeatureConfig : public score::SFeature {
 public:
  FeatureConfig(const char* name, score::SFeatureManager* manager);
  bool processArg(score::ArgCursor& cursor) override;

 private:
  [[noreturn]] static void runConfigHelper(score::ArgCursor rest);
};

}  // namespace smisc
