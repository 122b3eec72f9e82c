#include "svr/SEncryption.h"

#include <strings.h>

#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "svr/SecurityPolicy.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

[[maybe_unused]] const int kTextsRegistered = registerMessages();

struct Level {
  const char* name;
  const char* labelKey;
  const char* displayKey;
};

const Level kLevels[] = {
    {"AlwaysMaximum", "svr_sencryption_always_maximum", "svr_sencryption_always_maximum_display"},
    {"AlwaysOn", "svr_sencryption_always_on", "svr_sencryption_always_on_display"},
    {"PreferOn", "svr_sencryption_prefer_on", "svr_sencryption_custom_display"},
    {"PreferOff", "svr_sencryption_prefer_off", "svr_sencryption_custom_display"},
    {"AlwaysOff", "svr_sencryption_always_off", "svr_sencryption_custom_display"},
};

constexpr int kLevelCount = int(sizeof(kLevels) / sizeof(kLevels[0]));

bool inTable(int level) {
  return level >= 0 && level < kLevelCount;
}

plat::String stringValue(const plat::Configuration& config, const char* name) {
  plat::StringParameter* p = config.getStringParam(name);
  return p ? p->getValueStr() : plat::String();
}

}  // namespace

int encryptionFromName(const char* name) {
  if (!name) return kEncryptionNone;
  for (int i = 0; i < kLevelCount; i++)
    if (strcasecmp(kLevels[i].name, name) == 0) return i;
  return kEncryptionNone;
}

plat::String encryptionName(int level, const char* fallback) {
  return plat::String(inTable(level) ? kLevels[level].name : fallback);
}

plat::String encryptionLabel(int level) {
  if (!inTable(level)) return plat::String("");
  return plat::String(loc::translate(kLevels[level].labelKey));
}

plat::String encryptionDisplay(int level) {
  if (!inTable(level)) return plat::String("");
  return plat::String(loc::translate(kLevels[level].displayKey));
}

bool isAutoSecurityTypes(const plat::Configuration& config) {
  return strcasecmp(stringValue(config, kSecurityTypesName).str(), kAutoSecTypes) == 0;
}

int effectiveEncryption(const plat::Configuration& config) {
  if (!isAutoSecurityTypes(config)) return kEncryptionNone;
  return encryptionFromName(stringValue(config, kEncryptionName).get());
}

}  // namespace svr
