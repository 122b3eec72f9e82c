#include "svr/SecurityPolicy.h"

#include <strings.h>

#include <string>

#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rfb/secTypes.h"
#include "svr/SAuthentication.h"
#include "svr/SEncryption.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

[[maybe_unused]] const int kTextsRegistered = registerMessages();

constexpr uint32_t kSecTypeNone = 1;
constexpr uint32_t kSecTypeZelAuth = 2;

const char* const kSuffixes[] = {"ne", ":128+", ":256+"};

// Every piece between commas, empty ones included.
std::vector<std::string> pieces(const char* text) {
  std::vector<std::string> out;
  const std::string all = text ? text : "";
  size_t start = 0;
  while (true) {
    const size_t comma = all.find(',', start);
    out.push_back(
        all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

plat::String valueOf(const plat::Configuration& config, const char* name) {
  plat::StringParameter* p = config.getStringParam(name);
  return p ? p->getValueStr() : plat::String("");
}

// Made before main so that they are in the parameter listing.
[[maybe_unused]] const bool kParamsMade = [] {
  securityTypesParam();
  reverseSecurityTypesParam();
  encryptionParam();
  authenticationParam();
  reverseAuthenticationParam();
  return true;
}();

}  // namespace

plat::StringParameter& securityTypesParam() {
  static plat::StringParameter p(
      kSecurityTypesName, plat::LocKey("svr_param_ssecurityfactory_sectypes"), kAutoSecTypes, true);
  return p;
}

plat::StringParameter& reverseSecurityTypesParam() {
  static plat::StringParameter p(kReverseSecurityTypesName,
                                 plat::LocKey("svr_param_ssecurityfactory_revsectypes"),
                                 kAutoSecTypes, true);
  return p;
}

plat::StringParameter& encryptionParam() {
  static plat::StringParameter p(kEncryptionName, plat::LocKey("svr_param_ssecurityfactory_enc"),
                                 "AlwaysOn");
  return p;
}

plat::StringParameter& authenticationParam() {
  // The system-authentication feature makes "SystemAuth" the default.
  static plat::StringParameter p(kAuthenticationName,
                                 plat::LocKey("svr_param_ssecurityfactory_auth"), "");
  return p;
}

plat::StringParameter& reverseAuthenticationParam() {
  static plat::StringParameter p(kReverseAuthenticationName,
                                 "The authentication scheme(s) to offer for reverse connections.",
                                 "None", true);
  return p;
}

void policySecTypes(const char* securityTypes, const char* encryption, const char* authentication,
                    std::vector<uint32_t>& list) {
  if (strcasecmp(securityTypes ? securityTypes : "", kAutoSecTypes) != 0) {
    rfb::parseSecTypes(securityTypes, list);
    return;
  }
  autoSecTypes(encryptionFromName(encryption), authentication, list);
}

void policySecTypes(const plat::Configuration& config, std::vector<uint32_t>& list) {
  policySecTypes(valueOf(config, kSecurityTypesName).str(), valueOf(config, kEncryptionName).str(),
                 valueOf(config, kAuthenticationName).str(), list);
}

void autoSecTypes(int level, const char* authentication, std::vector<uint32_t>& list) {
  enum { kNe = 0, k128 = 1, k256 = 2 };
  switch (level) {
    case 0:
      appendAutoSecTypes(k256, authentication, list);
      break;
    case 1:
      appendAutoSecTypes(k128, authentication, list);
      break;
    case 2:
      appendAutoSecTypes(k128, authentication, list);
      appendAutoSecTypes(kNe, authentication, list);
      break;
    case 3:
      appendAutoSecTypes(kNe, authentication, list);
      appendAutoSecTypes(k128, authentication, list);
      break;
    case 4:
      appendAutoSecTypes(kNe, authentication, list);
      break;
    default:
      break;
  }
}

void appendAutoSecTypes(int suffixIndex, const char* authentication, std::vector<uint32_t>& list) {
  if (suffixIndex < 0 || suffixIndex > 2) return;
  const std::string suffix = kSuffixes[suffixIndex];
  const bool ne = suffixIndex == 0;
  for (const std::string& piece : pieces(authentication)) {
    if (strcasecmp(piece.c_str(), "None") == 0) {
      rfb::parseSecTypes(("RA2" + suffix).c_str(), list);
      if (ne) list.push_back(kSecTypeNone);
    } else if (strcasecmp(piece.c_str(), "SingleSignOn") == 0) {
      rfb::parseSecTypes(("SSO" + suffix).c_str(), list);
    } else if (!piece.empty() && piece.find('+') == std::string::npos &&
               SAuthentication::methodNumber(piece.c_str()) == 1) {
      rfb::parseSecTypes(("RA2" + suffix).c_str(), list);
      if (ne && strcasecmp(piece.c_str(), "ZelAuth") == 0) list.push_back(kSecTypeZelAuth);
    }
  }
}

std::vector<plat::String> secTypeMethodNames(const char* authentication) {
  std::vector<plat::String> names;
  for (const std::string& piece : pieces(authentication)) {
    if (piece.empty() || piece.find('+') != std::string::npos) continue;
    const uint32_t m = SAuthentication::methodNumber(piece.c_str());
    if (strcasecmp(piece.c_str(), "None") == 0 || m == 1 || m == 4)
      names.emplace_back(piece.c_str());
  }
  return names;
}

}  // namespace svr
