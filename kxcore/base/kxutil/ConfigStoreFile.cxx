#include "kxutil/ConfigStoreFile.h"

#include <errno.h>
#include <sys/stat.h>

#include "os/AppInfo.h"
#include "os/ProgramPaths.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "plat/svc/paramFile.h"

namespace kxutil {

namespace {

const char kSystemConfigDir[] = "/etc/zel";

// The per-user file may hold secrets (stored passwords): it is kept private.
constexpr int kUserFileFlags = plat::File::kPrivate;

}  // namespace

ConfigStoreFile::ConfigStoreFile() {
  // The installation directory is unknown when the program's own path cannot be resolved.
  plat::String installDir;
  try {
    installDir = os::getExeSubDir();
  } catch (plat::Exception&) {
  }
  Dirs dirs{installDir.get(), os::sysConfDir(), os::userConfigDir(), os::getAppName(false)};
  registerLayers(dirs);
}

ConfigStoreFile::ConfigStoreFile(const Dirs& dirs) {
  registerLayers(dirs);
}

ConfigStoreFile::~ConfigStoreFile() = default;

void ConfigStoreFile::registerLayers(const Dirs& dirs) {
  appName_.assign(dirs.appName);
  const char* system = dirs.systemConfigDir ? dirs.systemConfigDir : kSystemConfigDir;
  if (dirs.installDir) {
    addLayer(plat::kPriorityPreference,
             plat::DString(plat::kFmt, "%s/config.d", dirs.installDir).str(), true);
    addLayer(plat::kPriorityPolicy, plat::DString(plat::kFmt, "%s/policy.d", dirs.installDir).str(),
             false);
  }
  addLayer(plat::kPriorityPreference, plat::DString(plat::kFmt, "%s/config.d", system).str(), true);
  if (dirs.userConfigDir) {
    addLayer(plat::kPriorityPreference, dirs.userConfigDir, false);
    userFile_.take(
        plat::DString(plat::kFmt, "%s/%s", dirs.userConfigDir, appName_.str()).release());
  }
  addLayer(plat::kPriorityPolicy, plat::DString(plat::kFmt, "%s/policy.d", system).str(), false);
}

void ConfigStoreFile::addLayer(int priority, const char* dir, bool withCustom) {
  plat::StringList& files = layers_[priority];
  files.add(plat::DString(plat::kFmt, "%s/common", dir).str());
  if (withCustom) files.add(plat::DString(plat::kFmt, "%s/common.custom", dir).str());
  files.add(plat::DString(plat::kFmt, "%s/%s", dir, appName_.str()).str());
}

void ConfigStoreFile::load(bool includePolicy, plat::Configuration* config) {
  loadLayer(plat::kPriorityPreference, config);
  if (includePolicy) loadPolicy(config);
}

void ConfigStoreFile::loadLayer(int priority, plat::Configuration* config) {
  auto layer = layers_.find(priority);
  if (layer == layers_.end()) return;
  plat::Configuration* target = config ? config : plat::Configuration::global();
  for (const auto& path : layer->second) {
    try {
      target->readFile(path.str(), priority);
    } catch (plat::SystemException& e) {
      if (e.errorNumber() == ENOENT || e.errorNumber() == ENOTDIR) continue;
      throw plat::Exception(plat::kFmt, "Error reading %s: %s", path.str(), e.message());
    } catch (plat::Exception& e) {
      throw plat::Exception(plat::kFmt, "Error reading %s: %s", path.str(), e.message());
    }
  }
}

void ConfigStoreFile::loadPolicy(plat::Configuration* config) {
  loadLayer(plat::kPriorityPolicy, config);
}

const char* ConfigStoreFile::userFile() const {
  if (userFile_.isNull()) throw plat::Exception("No per-user configuration directory");
  return userFile_.get();
}

void ConfigStoreFile::saveConfiguration(const plat::Configuration& config,
                                        const plat::Configuration& reference) {
  plat::saveParamChanges(config, userFile(), reference, kUserFileFlags);
}

void ConfigStoreFile::saveParameter(const plat::ConfigParameter& parameter) {
  plat::String value = parameter.getValueStr();
  plat::setParamInFile(userFile(), parameter.getName(), value.get(), kUserFileFlags);
}

void ConfigStoreFile::removeParameter(const plat::ConfigParameter& parameter) {
  plat::removeParamFromFile(userFile(), parameter.getName(), kUserFileFlags);
}

bool ConfigStoreFile::userFileExists() {
  if (userFile_.isNull()) return false;
  if (plat::fileExists(userFile_.get())) return true;
  struct stat st;
  return lstat(userFile_.get(), &st) == 0;
}

}  // namespace kxutil
