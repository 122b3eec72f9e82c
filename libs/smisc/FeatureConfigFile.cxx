#include "smisc/FeatureConfigFile.h"

#include <string.h>

#include <memory>

#include "kxutil/ConfigStoreFile.h"
#include "os/AppInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/svc/FileCanonicalize.h"
#include "smisc/SModuleConfigFile.h"

namespace smisc {

namespace {

plat::LogSrc vlog("FeatureConfigFile");

std::unique_ptr<kxutil::ConfigStoreFile>& storeSlot() {
  static std::unique_ptr<kxutil::ConfigStoreFile> store;
  return store;
}

class PolicyLoadFailed : public plat::Exception {
 public:
  explicit PolicyLoadFailed(const char* detail)
      : plat::Exception(plat::kFmt, "Loading policy config failed, quitting: %s", detail) {}
};

}  // namespace

plat::String FeatureConfigFile::userFile() {
  const char* dir = os::userConfigDir();
  if (!dir || !*dir) return plat::String();
  return plat::String(plat::DString(plat::kFmt, "%s/%s", dir, os::getAppName(false)).str());
}

kxutil::ConfigStoreFile* FeatureConfigFile::store() {
  return storeSlot().get();
}

FeatureConfigFile::FeatureConfigFile(score::SFeatureManager* manager)
    : FeatureConfig("ConfigFile", manager) {
  plat::String path = userFile();
  if (!path.empty()) {
    try {
      plat::FileCanonicalize file(path.str());
      bool readOk = true;
      try {
        file.read();
      } catch (plat::Exception& e) {
        vlog.debug("%s", e.message());
        readOk = false;
      }
      if (readOk) plat::Configuration::global()->canonicalize(file);
    } catch (plat::Exception& e) {
      vlog.error("%s", e.message());
    }
  }
  if (!storeSlot()) storeSlot().reset(new kxutil::ConfigStoreFile());
}

void FeatureConfigFile::initPhase2() {
  plat::Configuration* global = plat::Configuration::global();
  store()->loadLayer(plat::kPriorityPreference, global);
  try {
    store()->loadPolicy(global);
  } catch (plat::Exception& e) {
    vlog.error("Loading policy config failed, quitting: %s", e.message());
    throw PolicyLoadFailed(e.message());
  }
  fileValues_.clear();
  global->valuesAtPriority(plat::kPriorityPreference, fileValues_);
}

void FeatureConfigFile::serverStarting() {
  plat::StrCaseMap now;
  plat::Configuration::global()->valuesAtPriority(plat::kPriorityPreference, now);
  commandLine_.clear();
  for (const auto& entry : now) {
    const char* before = fileValues_.getValue(entry.first.str());
    if (!before || strcmp(before, entry.second.str()) != 0)
      commandLine_.set(entry.first.str(), entry.second.str());
  }
}

score::SModule* FeatureConfigFile::createModule(score::SModuleMgr* core) {
  return new SModuleConfigFile(core, this);
}

}  // namespace smisc
