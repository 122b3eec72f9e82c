#include "svr/SAuthentication.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "svr/SecurityPolicy.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

[[maybe_unused]] const int kTextsRegistered = registerMessages();

struct MethodTable {
  std::map<std::string, uint32_t> names;  // byte-wise, case-sensitive
  std::vector<SAuthentication::MethodsListener> listeners;
};

MethodTable& table() {
  static MethodTable t;
  return t;
}

std::vector<std::string> split(const std::string& all, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = all.find(sep, start);
    out.push_back(all.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

struct Scheme {
  const char* text;
  const char* nameKey;
  const char* descriptionKey;
  const char* secondKey;  // the second step's name, joined with "%s + %s"
};

const Scheme kSchemes[] = {
    {"", "svr_sauthentication_unset", "svr_sauthentication_desc_unset", nullptr},
    {"None", "svr_sauthentication_none", "svr_sauthentication_desc_none", nullptr},
    {"ZelAuth", "svr_sauthentication_zel_password", "svr_sauthentication_desc_zel_password",
     nullptr},
    {"SystemAuth", "svr_sauthentication_system_password",
     "svr_sauthentication_desc_system_password", nullptr},
    {"SingleSignOn,SystemAuth", "svr_sauthentication_single_sign_on",
     "svr_sauthentication_desc_single_sign_on", nullptr},
    {"InteractiveSystemAuth", "svr_sauthentication_interactivesystem",
     "svr_sauthentication_desc_interactivesystem", nullptr},
    {"Certificate", "svr_sauthentication_public_key", "svr_sauthentication_desc_public_key",
     nullptr},
    {"SystemAuth+Radius", nullptr, "svr_sauthentication_desc_system_radius",
     "svr_sauthentication_radius"},
    {"SystemAuth+Duo", nullptr, "svr_sauthentication_desc_system_duo", "svr_sauthentication_duo"},
    {"SystemAuth+SecurID", nullptr, "svr_sauthentication_desc_system_securid",
     "svr_sauthentication_securid"},
    {"CloudSso", "svr_sauthentication_cloud_sso", "svr_sauthentication_desc_cloud_sso", nullptr},
};

constexpr int kSchemeCount = int(sizeof(kSchemes) / sizeof(kSchemes[0]));

// The localised text with "%1$S" filled with the system's name.
plat::String withSystemName(const char* key) {
  plat::DString out;
  plat::DString::replaceAll(out, loc::translate(key, nullptr, 0, true), "%1$S",
                            SAuthentication::systemName());
  return plat::String(out.str());
}

}  // namespace

void SAuthentication::setMethodAvailable(const char* name, uint32_t methodNumber, bool available) {
  MethodTable& t = table();
  if (name) {
    if (available)
      t.names[name] = methodNumber;
    else
      t.names.erase(name);
  }
  // Copied: a listener may add another.
  const std::vector<MethodsListener> listeners = t.listeners;
  for (MethodsListener l : listeners)
    l();
}

void SAuthentication::addMethodsListener(MethodsListener listener) {
  table().listeners.push_back(listener);
}

uint32_t SAuthentication::methodNumber(const char* name) {
  if (!name) return 0;
  const MethodTable& t = table();
  auto it = t.names.find(name);
  return it == t.names.end() ? 0 : it->second;
}

kxauth::SAuthFlows SAuthentication::parseChains(const char* text, bool strict) {
  kxauth::SAuthFlows flows;
  for (const std::string& piece : split(text ? text : "", ',')) {
    if (piece.empty()) continue;
    if (strcasecmp(piece.c_str(), "None") == 0) {
      flows.emplace_back();
      continue;
    }
    kxauth::Flow flow;
    bool bad = false;
    for (const std::string& name : split(piece, '+')) {
      const uint32_t m = methodNumber(name.c_str());
      if (m == 0) {
        if (strict) throw plat::Exception(plat::kFmt, "Unknown auth method \"%s\"", name.c_str());
        bad = true;
        continue;
      }
      flow.emplace_back(m, name.c_str());
    }
    if (!bad && !flow.empty()) flows.push_back(std::move(flow));
  }
  return flows;
}

plat::String SAuthentication::formatChains(const kxauth::SAuthFlows& flows) {
  plat::DString out;
  for (size_t i = 0; i < flows.size(); i++) {
    if (i) out += ",";
    if (flows[i].empty()) out += "None";
    for (size_t j = 0; j < flows[i].size(); j++) {
      if (j) out += "+";
      out += flows[i][j].text.str();
    }
  }
  return plat::String(out.str());
}

bool SAuthentication::allowsNone(const char* text) {
  for (const kxauth::Flow& f : parseChains(text, false))
    if (f.empty()) return true;
  return false;
}

bool SAuthentication::mentionsMethod(const char* methodText, const char* text,
                                     const char* otherText) {
  if (parseChains(text, false).containsText(methodText)) return true;
  return otherText && parseChains(otherText, false).containsText(methodText);
}

bool SAuthentication::hasUserPasswdFlow(const plat::Configuration& config) {
  plat::StringParameter* p = config.getStringParam(kAuthenticationName);
  const plat::String value = p ? p->getValueStr() : plat::String("");
  return parseChains(value.str(), false).containsMethod(1);
}

plat::String SAuthentication::schemeText(int index, const char* customText) {
  if (index >= 0 && index < kSchemeCount) return plat::String(kSchemes[index].text);
  return plat::String(customText);
}

plat::String SAuthentication::schemeName(int index) {
  if (index == kSchemeCustom) return plat::String(loc::translate("svr_sauthentication_custom"));
  if (index < 0 || index >= kSchemeCount) return plat::String("");
  const Scheme& s = kSchemes[index];
  if (s.secondKey) {
    const plat::String first = schemeName(3);
    return plat::String(
        plat::DString(plat::kFmt, "%s + %s", first.str(), loc::translate(s.secondKey)).str());
  }
  return withSystemName(s.nameKey);
}

plat::String SAuthentication::schemeDescription(int index) {
  if (index < 0 || index >= kSchemeCount) return plat::String("");
  return withSystemName(kSchemes[index].descriptionKey);
}

int SAuthentication::schemeIndex(const char* text) {
  for (int i = 0; i < kSchemeCount; i++)
    if (strcasecmp(kSchemes[i].text, text ? text : "") == 0) return i;
  return kSchemeCustom;
}

int SAuthentication::schemeIndex(const plat::Configuration& config) {
  plat::StringParameter* types = config.getStringParam(kSecurityTypesName);
  if (!types || strcasecmp(types->getValueStr().str(), kAutoSecTypes) != 0) return kSchemeCustom;
  plat::StringParameter* auth = config.getStringParam(kAuthenticationName);
  return schemeIndex(auth ? auth->getValueStr().str() : "");
}

}  // namespace svr
