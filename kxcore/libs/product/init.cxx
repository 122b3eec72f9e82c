#include "product/init.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "http/HttpHelpers.h"
#include "kxutil/ConfigStoreFile.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/Env.h"
#include "os/LogDestSyslog.h"
#include "os/ProgramPaths.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogDestStderr.h"
#include "plat/textUtils.h"
#include "product/VersionInfoUpdater.h"

namespace product {

plat::String versionText;
plat::String buildVersion;
plat::String versionLine;
plat::String infoHtml;
plat::String osText;
plat::String infoText;
plat::String systemConfigDir;
plat::String baseDir;
plat::String profileDir;
plat::String configProfileDir;
plat::String userConfigDir;
plat::String userConfigFile;

namespace {

const char kCompany[] = "Kovalt";
const char kPathComponent[] = "zel";
const char kSystemConfigDir[] = "/etc/zel";
// The maker's web address, the default of _ProductUri.
const char kProductUri[] = "https://www.kovalt.com/";

const int kTranslationsLoaded = (loadBuiltInTranslations(), 0);

// http's User-Agent and HAR documents carry the version, read at each use
// since start-up may set it after this runs.
const int kVersionSourceInstalled =
    (http::setVersionTextSource([]() -> const char* { return versionText.get(); }), 0);

struct Overrides {
  plat::String systemConfigDir;
  plat::String installDir;
  plat::String home;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

plat::String take(plat::DString& text) {
  return plat::String::adopt(text.release());
}

plat::String expanded(const char* text) {
  plat::DString out;
  plat::expandEnvVars(out, text);
  return take(out);
}

// The directory below the profiles directory for a profile name from the environment.
plat::String profileDirFor(const char* profiles, const char* name) {
  plat::String safe = plat::sanitiseFileName(name, '-');
  plat::DString dir(plat::kFmt, "%s/%s", profiles, safe.str());
  return take(dir);
}

// The program's directory joined with the path component; null when the program's own path
// cannot be resolved.
plat::String installDir() {
  if (!overrides().installDir.isNull()) return overrides().installDir;
  try {
    return os::getExeSubDir();
  } catch (plat::Exception&) {
    return plat::String();
  }
}

}  // namespace

void setTestDirs(const TestDirs& dirs) {
  overrides().systemConfigDir.assign(dirs.systemConfigDir);
  overrides().installDir.assign(dirs.installDir);
  overrides().home.assign(dirs.home);
}

void initIdentity(const char* programPath, const char* appName, const char* displayNameKey) {
  os::setAppInfo(appName ? appName : (programPath ? programPath : ""), kCompany, kPathComponent,
                 displayNameKey, nullptr);
  loc::Localize::attach(plat::StringList());

  plat::String exe;
  try {
    exe = os::findProgram(nullptr, false, false);
  } catch (plat::Exception&) {
  }
  if (exe.empty()) throw plat::Exception("Error: could not find program executable");

  if (!appName) {
    plat::String base = plat::pathBaseName(programPath ? programPath : exe.get(), ".exe");
    os::setAppName(base);
  }

  const char* home = getenv("HOME");
  if (!home || geteuid() == 0) {
    if (!overrides().home.isNull()) {
      os::setEnv("HOME", overrides().home);
    } else {
      os::UserInfo user;
      user.lookup(false, nullptr, geteuid());
      os::setEnv("HOME", user.homeDir());
    }
  }

  systemConfigDir.assign(overrides().systemConfigDir.isNull() ? kSystemConfigDir
                                                              : overrides().systemConfigDir.get());
  os::setSysConfDir(systemConfigDir);
}

void initDirectories() {
  baseDir = expanded("$HOME/.zel");
  plat::DString profiles(plat::kFmt, "%s/profiles", baseDir.str());

  const char* profile = getenv("ZEL_PROFILE");
  profileDir = profile && *profile ? profileDirFor(profiles.str(), profile) : baseDir;
  const char* configProfile = getenv("ZEL_CONFIG_PROFILE");
  configProfileDir =
      configProfile && *configProfile ? profileDirFor(profiles.str(), configProfile) : profileDir;

  plat::DString configDir(plat::kFmt, "%s/config.d", configProfileDir.str());
  userConfigDir = take(configDir);
  const char* app = os::getAppName(false);
  plat::DString configFile(plat::kFmt, "%s/%s", userConfigDir.str(), app);
  userConfigFile = take(configFile);
  plat::DString subPath(plat::kFmt, "/%s", app);

  os::setUserBaseDir(baseDir);
  os::setProfileDir(profileDir);
  os::setConfigProfileDir(configProfileDir);
  os::setUserConfigDir(userConfigDir);
  os::setAppSubPath(subPath.str());
  os::setEnv("ZEL_PROFILE_DIR", profileDir);

  plat::mkDir(baseDir, true, true);
  plat::mkDirs(profileDir, true);
  plat::mkDirs(userConfigDir, true);
}

void initTranslationDirs() {
  plat::StringList dirs;
  dirs.add(baseDir);
  dirs.add(systemConfigDir);
  plat::String install = installDir();
  if (!install.isNull()) dirs.add(install);
  loc::Localize::setSearchDirs(dirs);
}

void initVersionInfo(const char* docName) {
  if (versionText.isNull()) versionText.assign("0.1");
  if (buildVersion.isNull()) buildVersion = versionText;
  // Destroyed at exit before the Locale parameter it watches, which was made earlier.
  static std::unique_ptr<VersionInfoUpdater> updater;
  if (updater) return;
  updater = std::make_unique<VersionInfoUpdater>(docName);
  loc::Localize::localeParam().addCallback(updater.get());
  updater->update();
}

void initDefaults(const char* logDefault, const char* logDir, const char* logFile, bool applyNow) {
  if (!getenv("ZEL_PROFILE_DIR")) os::setEnv("ZEL_PROFILE_DIR", expanded("$HOME/.zel"));
  plat::Configuration* global = plat::Configuration::global();
  const char* app = os::getAppName(false);

  // The defaults go through the parameters, so that their callbacks see them and a later
  // reload falls back to them.
  global->setParam("LogDir", logDir ? logDir : (geteuid() == 0 ? "/var/log" : "$ZEL_PROFILE_DIR"),
                   plat::kPriorityDefault);
  plat::DString file(plat::kFmt, "%s.log", app);
  global->setParam("LogFile", logFile ? logFile : file.str(), plat::kPriorityDefault);

  plat::LogDestStderr::instance(app);
  plat::LogDestFileMgr::instance(app, applyNow);
  static os::LogDestSyslog syslog(app, false);  // switched on by programs that log there

  global->setParam("Log", logDefault ? logDefault : "*:stderr:10", plat::kPriorityDefault);
}

void loadConfiguration(plat::Configuration* config) {
  // The process's own store, kept until exit (it is also kxutil::ConfigStore::instance).
  static kxutil::ConfigStoreFile* store = nullptr;
  if (!store) {
    plat::String install = installDir();
    const char* user = userConfigDir.isNull() ? os::userConfigDir() : userConfigDir.get();
    store =
        new kxutil::ConfigStoreFile({install.get(), os::sysConfDir(), user, os::getAppName(false)});
  }
  store->loadLayer(plat::kPriorityPreference, config);
  store->loadLayer(plat::kPriorityPolicy, config);
}

void init(const char* programPath, const char* appName, const char* displayNameKey,
          const char* logDefault, bool applyLogs, bool loadConfig) {
  initIdentity(programPath, appName, displayNameKey);
  initDirectories();
  initTranslationDirs();
  initVersionInfo(nullptr);
  initDefaults(logDefault, nullptr, nullptr, false);
  // Declared by the libraries that use it; a program without them has nothing to set.
  plat::Configuration::global()->setParam("_ProductUri", kProductUri, plat::kPriorityDefault);
  if (loadConfig) loadConfiguration(plat::Configuration::global());
  if (applyLogs) plat::LogDestFileMgr::instance(os::getAppName(false), true);
}

}  // namespace product
