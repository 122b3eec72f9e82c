#include "smisc/SModuleConfigFile.h"

#include <vector>

#include "kxutil/ConfigStoreFile.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "score/SModuleMgr.h"
#include "smisc/FeatureConfigFile.h"

namespace smisc {

namespace {

plat::LogSrc vlog("SModuleConfigFile");

}  // namespace

SModuleConfigFile::SModuleConfigFile(score::SModuleMgr* core, FeatureConfigFile* feature)
    : SModuleConfig(core), feature_(feature) {}

void SModuleConfigFile::reload() {
  plat::Configuration* global = plat::Configuration::global();
  try {
    std::vector<plat::ConfigParameter*> cleared;
    for (plat::Configuration::ParamIter it(global, true); it; it.next())
      if (it.param()->unsetAll(false)) cleared.push_back(it.param());
    FeatureConfigFile::store()->load(true, global);
    for (const auto& entry : feature_->commandLineValues())
      global->setParam(entry.first.str(), entry.second.str(), plat::kPriorityPreference);
    for (plat::ConfigParameter* p : cleared)
      p->notifyIfDefault();
  } catch (plat::Exception& e) {
    vlog.error("Loading config failed, quitting: %s", e.message());
    getCore()->stop(nullptr);
  }
}

}  // namespace smisc
