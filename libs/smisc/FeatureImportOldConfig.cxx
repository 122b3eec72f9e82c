#include "smisc/FeatureImportOldConfig.h"

#include <string.h>
#include <strings.h>

#include "crypto/PasswordHash.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"
#include "plat/svc/paramFile.h"
#include "smisc/FeatureConfigFile.h"

namespace smisc {

namespace {

plat::LogSrc vlog("ImportOldConfig");

// Encryption settings under which the old "Password" may still be meant for
// the classic security type, which needs the reversible form.
bool keepsPassword(const char* encryption) {
  if (!encryption) return false;
  return strcasecmp(encryption, "PreferOn") == 0 || strcasecmp(encryption, "PreferOff") == 0 ||
         strcasecmp(encryption, "AlwaysOff") == 0;
}

void wipe(plat::String& text) {
  if (!text.isNull()) memset(text.buf(), 0, strlen(text.get()));
}

}  // namespace

FeatureImportOldConfig::FeatureImportOldConfig(score::SFeatureManager* manager)
    : score::SFeature("ImportOldConfig", manager) {
  plat::String path = FeatureConfigFile::userFile();
  if (path.empty()) return;
  try {
    plat::readParamFileMap(path.str(), old_);
  } catch (plat::Exception& e) {
    vlog.debug("%s", e.message());
    old_.clear();
  }
  const char* securityTypes = old_.getValue("SecurityTypes");
  bool autoTypes = !securityTypes || !*securityTypes || strcmp(securityTypes, "<auto>") == 0;
  if (autoTypes && !keepsPassword(old_.getValue("Encryption"))) convert("Password");
  convert("AdminPassword");
  convert("ViewOnlyPassword");
  convert("InputOnlyPassword");
  for (const auto& entry : new_) {
    try {
      plat::setParamInFile(path.str(), entry.first.str(), entry.second.str(), 0);
      vlog.debug("Converted %s", entry.first.str());
    } catch (plat::Exception& e) {
      vlog.error("%s", e.message());
    }
  }
  // The old values are obfuscated passwords; wipe them before they go.
  for (auto& entry : old_)
    wipe(entry.second);
}

void FeatureImportOldConfig::convert(const char* name) {
  const char* value = old_.getValue(name);
  if (!value || !*value) return;
  plat::MBuf<unsigned char> decoded(0);  // secure: wiped when freed
  if (!plat::hexToBin(value, decoded)) return;
  if (crypto::isPasswordHash(decoded.length(), decoded.data())) return;
  plat::String password;
  try {
    password = plat::deobfuscatePasswd(decoded);
    plat::MBuf<unsigned char> record = crypto::hashPassword(password.str());
    plat::String text = plat::String::adopt(plat::binToHex(record.length(), record.data()));
    new_.set(name, text.str());
  } catch (plat::Exception& e) {
    vlog.debug("%s not converted: %s", name, e.message());
  }
  wipe(password);
}

}  // namespace smisc
