#include "os/AppInfo.h"

#include <string.h>

#include "loc/Localize.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/String.h"

namespace os {

namespace {

struct Identity {
  plat::String name;
  plat::String company;
  plat::String pathComponent;
  plat::String group;
  const char* displayNameKey = nullptr;  // not owned; static
  plat::String displayName;
  plat::DString displayNameBuffer;
  AppInfo::Translator translator = nullptr;
  plat::String sysConfDir;
  plat::String userBaseDir;
  plat::String profileDir;
  plat::String configProfileDir;
  plat::String userConfigDir;
  plat::String appSubPath;
};

Identity& identity() {
  static Identity* id = new Identity;  // released with the process
  return *id;
}

// Replaces the stored text only when the content differs (null and non-null
// differ).
void store(plat::String& stored, const char* text) {
  const char* old = stored.get();
  if (!old && !text) return;
  if (old && text && strcmp(old, text) == 0) return;
  stored.assign(text);
}

}  // namespace

void setAppInfo(const char* a, const char* company, const char* pathComponent,
                const char* displayNameKey, const char* displayName) {
  PLAT_ASSERT(a);
  Identity& id = identity();
  store(id.name, a);
  store(id.company, company);
  store(id.pathComponent, pathComponent);
  id.displayNameKey = displayNameKey;
  store(id.displayName, displayName);
}

void setAppName(const char* a) {
  PLAT_ASSERT(a);
  store(identity().name, a);
}

void setAppGroup(const char* g) {
  PLAT_ASSERT(g);
  store(identity().group, g);
}

void setAppDisplayName(const char* name) {
  Identity& id = identity();
  id.displayNameKey = nullptr;
  store(id.displayName, name);
}

const char* getAppName(bool emptyIfUnset) {
  const char* app = identity().name.get();
  PLAT_ASSERT(emptyIfUnset || app);
  return app ? app : "";
}

const char* getAppCompany(bool emptyIfUnset) {
  const char* company = identity().company.get();
  PLAT_ASSERT(emptyIfUnset || company);
  return company ? company : "";
}

const char* getAppPathComponent(bool emptyIfUnset) {
  const char* pathComp = identity().pathComponent.get();
  PLAT_ASSERT(emptyIfUnset || pathComp);
  return pathComp ? pathComp : "";
}

const char* getAppGroup(bool emptyIfUnset) {
  const char* group = identity().group.get();
  PLAT_ASSERT(emptyIfUnset || group);
  return group ? group : "";
}

bool hasAppName() {
  return !identity().name.isNull();
}

bool isAppInfoSet() {
  Identity& id = identity();
  return !id.name.isNull() && !id.company.isNull() && !id.pathComponent.isNull();
}

void AppInfo::setTranslator(Translator translator) {
  identity().translator = translator;
}

const char* AppInfo::displayName(bool emptyIfUnset) {
  Identity& id = identity();
  if (id.displayNameKey) {
    if (id.translator) return id.translator(id.displayNameKey);
    return loc::translate(id.displayNameKey);
  }
  if (!id.displayName.isNull()) return id.displayName.get();
  return getAppName(emptyIfUnset);
}

void setSysConfDir(const char* dir) {
  store(identity().sysConfDir, dir);
}
const char* sysConfDir() {
  return identity().sysConfDir.get();
}
void setUserBaseDir(const char* dir) {
  store(identity().userBaseDir, dir);
}
const char* userBaseDir() {
  return identity().userBaseDir.get();
}
void setProfileDir(const char* dir) {
  store(identity().profileDir, dir);
}
const char* profileDir() {
  return identity().profileDir.get();
}
void setConfigProfileDir(const char* dir) {
  store(identity().configProfileDir, dir);
}
const char* configProfileDir() {
  return identity().configProfileDir.get();
}
void setUserConfigDir(const char* dir) {
  store(identity().userConfigDir, dir);
}
const char* userConfigDir() {
  return identity().userConfigDir.get();
}
void setAppSubPath(const char* subPath) {
  store(identity().appSubPath, subPath);
}
const char* appSubPath() {
  return identity().appSubPath.get();
}

const char* getAppDisplayName(bool emptyIfUnset) {
  plat::DString& out = identity().displayNameBuffer;
  out.clear();
  plat::DString::replaceAll(out, AppInfo::displayName(emptyIfUnset), "\xC2\xAE", nullptr);
  return out.str();
}

}  // namespace os
