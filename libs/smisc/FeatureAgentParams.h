#pragma once

#include "plat/XmlParamFilter.h"
#include "score/SFeature.h"

namespace plat {
class Configuration;
}

namespace smisc {

// Declares the capture agents' parameters (the built-in "AgentParams.xml")
// in the child configuration "Agent", so that the server's command line and
// files can set them.
class FeatureAgentParams : public score::SFeature, public plat::XmlParamFilter {
 public:
  explicit FeatureAgentParams(score::SFeatureManager* manager);

  // Refuses the names the server keeps for itself.
  bool accept(const char* name, const char* typeName, bool advanced) override;

  // Made on first use; attached to the global configuration once the
  // resource was read.
  static plat::Configuration& agentConfig();
  static bool isExcluded(const char* name);
};

}  // namespace smisc
