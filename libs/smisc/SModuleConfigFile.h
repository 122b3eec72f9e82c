#pragma once

#include "smisc/SModuleCtrlComms.h"

namespace smisc {

class FeatureConfigFile;

// Reloads the configuration files of the process when the core is asked to;
// answers "getParam" as SModuleConfig does.
class SModuleConfigFile : public SModuleConfig {
 public:
  // feature: not owned; it owns this module.
  SModuleConfigFile(score::SModuleMgr* core, FeatureConfigFile* feature);

  // Clears every value above the defaults, reads the files and the policy
  // layers again and puts back what the command line set at start-up, so
  // that it wins over the files as it did then. Values set later (for
  // example through "setConfig") stay cleared. A failure stops the core.
  void reload() override;

 private:
  FeatureConfigFile* feature_;  // not owned
};

}  // namespace smisc
