#include "smisc/BindAddresses.h"

#include <strings.h>

#include <string>

#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "smisc/FeatureIpListen.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::ParameterAlias& tcpListenAddressesAlias() {
  static plat::ParameterAlias alias("TcpListenAddresses", ipListenAddressesParam());
  return alias;
}

InTransportsAlias& inTransportsAlias() {
  static InTransportsAlias alias;
  return alias;
}

// Both aliases exist from static initialisation on, like their parameter.
plat::ParameterAlias& gTcpAtStart = tcpListenAddressesAlias();
InTransportsAlias& gInAtStart = inTransportsAlias();

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

plat::StringParameter& ipListenAddressesParam() {
  static plat::StringParameter p("IpListenAddresses",
                                 plat::LocKey("smisc_bindtoaddress_param_iplistenaddresses"), "");
  return p;
}

InTransportsAlias::InTransportsAlias() : plat::ParameterAlias(ipListenAddressesParam().getName()) {
  (void)kRegistered;
  (void)gTcpAtStart;
  (void)gInAtStart;
  plat::Configuration::global()->addAlias("InTransports", this);
}

plat::String InTransportsAlias::addressesFor(const char* transports) {
  plat::DString out;
  std::string text(transports ? transports : "");
  size_t pos = 0;
  for (;;) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? comma : comma - pos);
    size_t b = 0, e = item.size();
    while (b < e && isBlank(item[b]))
      b++;
    while (e > b && isBlank(item[e - 1]))
      e--;
    item = item.substr(b, e - b);
    const char* address = nullptr;
    if (strcasecmp(item.c_str(), "IPv4") == 0) address = "0.0.0.0";
    if (strcasecmp(item.c_str(), "IPv6") == 0) address = "[::]";
    if (address) {
      if (!out.empty()) out += ',';
      out += address;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return plat::String(out.str() ? out.str() : "");
}

bool InTransportsAlias::expand(const char* name, const char* value, plat::StrCaseMap& out) {
  if (!value) return false;
  plat::String addresses = addressesFor(value);
  return plat::ParameterAlias::expand(name, addresses.str(), out);
}

FeatureBindToAddress::FeatureBindToAddress(score::SFeatureManager* manager,
                                           FeatureIpListen* ipListen)
    : FeatureIpListenDependent("BindToAddress", manager, ipListen) {}

score::SModule* FeatureBindToAddress::makeModule(score::SModuleMgr* core,
                                                 SModuleIpListen* ipListen) {
  return new SModuleBindToAddress(core, ipListen);
}

SModuleBindToAddress::SModuleBindToAddress(score::SModuleMgr* core, SModuleIpListen* ipListen)
    : score::SModule(core), ipListen_(ipListen) {
  ipListen_->setBindAddressParam(&ipListenAddressesParam());
}

SModuleBindToAddress::~SModuleBindToAddress() {
  ipListen_->setBindAddressParam(nullptr);
}

FeatureDscp::FeatureDscp(score::SFeatureManager* manager) : score::SFeature("Dscp", manager) {}

score::SModule* FeatureDscp::createModule(score::SModuleMgr* core) {
  return new SModuleDscp(core);
}

}  // namespace smisc
