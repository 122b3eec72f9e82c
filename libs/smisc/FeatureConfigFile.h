#pragma once

#include "plat/StrMap.h"
#include "smisc/FeatureConfig.h"

namespace kxutil {
class ConfigStoreFile;
}

namespace smisc {

// Loads the layered configuration and policy files at start-up, converts
// old parameter names in the user's own file, and gives every core a module
// that reloads the files on request.
class FeatureConfigFile : public FeatureConfig {
 public:
  // Rewrites old names in the user's file, then makes the process-wide
  // store once.
  explicit FeatureConfigFile(score::SFeatureManager* manager);

  // Priority 10, then the policy layers; a policy failure stops start-up.
  void initPhase2() override;
  // Notes what the command line set, so that a reload keeps it.
  void serverStarting() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  // The process-wide store (null before the first feature made it).
  static kxutil::ConfigStoreFile* store();
  // The user's own file of this program: "<user config dir>/<app name>", or
  // empty when there is no per-user directory.
  static plat::String userFile();

  // name -> value of the settings the command line (including
  // -zelconfigfile) made at start-up.
  const plat::StrCaseMap& commandLineValues() const { return commandLine_; }

 private:
  plat::StrCaseMap fileValues_;  // priority 10 after the files were read
  plat::StrCaseMap commandLine_;
};

}  // namespace smisc
