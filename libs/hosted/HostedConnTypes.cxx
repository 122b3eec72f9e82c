#include "hosted/HostedConnTypes.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "plat/LogSrc.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedConnType");

constexpr const char* kAllTypes = "PeerToPeer,UdpRelay,TcpRelay";

struct TypeName {
  const char* name;
  ConnType bit;
};
constexpr TypeName kTypeNames[] = {
    {"PeerToPeer", PeerToPeer},
    {"UdpRelay", UdpRelay},
    {"TcpRelay", TcpRelay},
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The boolean texts of the configuration, in any case.
bool parseBoolText(const char* text, bool& value) {
  static const char* const kTrue[] = {"1", "on", "true", "yes"};
  static const char* const kFalse[] = {"0", "off", "false", "no"};
  for (const char* word : kTrue) {
    if (strcasecmp(text, word) == 0) {
      value = true;
      return true;
    }
  }
  for (const char* word : kFalse) {
    if (strcasecmp(text, word) == 0) {
      value = false;
      return true;
    }
  }
  return false;
}

HostedDirectOfferAlias& directOfferAlias() {
  static HostedDirectOfferAlias alias;
  return alias;
}

// The alias exists from static initialisation on, like its target.
HostedDirectOfferAlias& gDirectOfferAtStart = directOfferAlias();

}  // namespace

plat::StringParameter& cloudConnTypesParam() {
  static plat::StringParameter p("_CloudConnTypes", "", kAllTypes);
  return p;
}

uint32_t parseConnTypes(const char* text) {
  std::string list(text ? text : "");
  uint32_t types = 0;
  size_t pos = 0;
  for (;;) {
    size_t comma = list.find(',', pos);
    size_t b = pos, e = comma == std::string::npos ? list.size() : comma;
    while (b < e && isBlank(list[b]))
      b++;
    while (e > b && isBlank(list[e - 1]))
      e--;
    std::string piece = list.substr(b, e - b);
    bool known = false;
    for (const TypeName& t : kTypeNames) {
      if (piece == t.name) {
        types |= t.bit;
        known = true;
      }
    }
    if (!known) vlog.error("Unknown connection type: %s", piece.c_str());
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return types;
}

HostedDirectOfferAlias::HostedDirectOfferAlias()
    : plat::ParameterAlias("_HostedDirectOffer", cloudConnTypesParam()) {}

bool HostedDirectOfferAlias::expand(const char* name, const char* value, plat::StrCaseMap& out) {
  bool direct = false;
  if (!value || !parseBoolText(value, direct)) return false;
  return plat::ParameterAlias::expand(name, direct ? kAllTypes : "TcpRelay", out);
}

}  // namespace hosted
