#pragma once

// Process-wide application identity: name, company, path component, group and
// display name. Set during start-up on the main thread before other threads
// exist; afterwards only read. A getter asked for an unset item stops the
// process unless called with emptyIfUnset.

namespace os {

// a must not be null. Each text is replaced only when it differs from the
// stored one; displayNameKey is kept as given (it must live as long as the
// process, normally a literal localisation key).
void setAppInfo(const char* a, const char* company, const char* pathComponent,
                const char* displayNameKey, const char* displayName);
void setAppName(const char* a);
void setAppGroup(const char* g);
// Also clears the display-name key.
void setAppDisplayName(const char* name);

const char* getAppName(bool emptyIfUnset = false);
const char* getAppCompany(bool emptyIfUnset = false);
// The directory component under which the application keeps its files.
const char* getAppPathComponent(bool emptyIfUnset = false);
const char* getAppGroup(bool emptyIfUnset = false);
bool hasAppName();
// Name, company and path component all set.
bool isAppInfoSet();

class AppInfo {
 public:
  // Replaces the translation of the display-name key (loc::translate when
  // none is set).
  using Translator = const char* (*)(const char* key);
  static void setTranslator(Translator translator);

  // The translated display-name key when set, else the display name, else
  // the application name.
  static const char* displayName(bool emptyIfUnset = false);
};

// The directory texts that the product start-up computes; null until set.
// The system configuration directory ("/etc/zel").
void setSysConfDir(const char* dir);
const char* sysConfDir();
// The per-user base directory ("$HOME/.zel" expanded).
void setUserBaseDir(const char* dir);
const char* userBaseDir();
void setProfileDir(const char* dir);
const char* profileDir();
void setConfigProfileDir(const char* dir);
const char* configProfileDir();
// The per-user configuration directory (the configuration-profile
// directory followed by "/config.d").
void setUserConfigDir(const char* dir);
const char* userConfigDir();
// "/" and the application name.
void setAppSubPath(const char* subPath);
const char* appSubPath();

// As AppInfo::displayName with every "\u00AE" removed. The result lives in a
// process-wide buffer until the next call (main thread only).
const char* getAppDisplayName(bool emptyIfUnset = false);

}  // namespace os
