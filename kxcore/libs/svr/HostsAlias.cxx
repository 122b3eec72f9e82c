#include <cstring>
#include <vector>

#include "io/IpFilter.h"
#include "io/NetMask.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/ParameterAlias.h"
#include "svr/IpClientAddresses.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

const int kRegistered = registerMessages();

plat::StringParameter ipClientAddressesParam("IpClientAddresses",
                                             plat::LocKey("svr_param_ipclientaddresses"), "+");

// An empty mask matches every address of both families.
bool matchesEveryAddress(const io::IpFilter::Rule& r) {
  return r.mask.length() == 0;
}

bool admitsSomeIpv6(const std::vector<io::IpFilter::Rule>& rules) {
  for (const io::IpFilter::Rule& r : rules) {
    if (r.action == io::IpFilter::kAccept || r.action == io::IpFilter::kQuery) {
      if (matchesEveryAddress(r) || r.mask.length() == 16) return true;
    } else if (matchesEveryAddress(r) || (r.mask.length() == 16 && r.mask.isMatchAll())) {
      return false;
    }
  }
  return false;
}

void appendRule(plat::DString& text, int action, const io::NetMask& mask) {
  if (!text.empty()) text += ',';
  text += io::IpFilter::actionChar(action);
  text += mask.toString().str();
}

// "Hosts" is the older name of IpClientAddresses. Its lists come from a
// time when a catch-all rule admitted IPv4 viewers only; IPv6 viewers are
// kept out unless a rule before the catch-all admits them.
class HostsAlias : public plat::ParameterAlias {
 public:
  HostsAlias() : plat::ParameterAlias(ipClientAddressesParam.getName()) {
    plat::Configuration::global()->addAlias("Hosts", this);
  }

  bool expand(const char* name, const char* value, plat::StrCaseMap& out) override {
    if (!value) return false;
    plat::String rules = hostsToIpClientAddresses(value);
    return plat::ParameterAlias::expand(name, rules.str(), out);
  }
};

HostsAlias hostsAlias;

}  // namespace

plat::StringParameter& ipClientAddresses() {
  (void)kRegistered;
  return ipClientAddressesParam;
}

plat::String hostsToIpClientAddresses(const char* hosts) {
  if (strcmp(hosts, "+") == 0) return plat::String(hosts);
  io::IpFilter filter(hosts);
  // The filter ends a list whose last rule is no catch-all with a reject
  // of every address; only the rules written count here.
  size_t written = 0;
  for (const char* p = hosts; *p;) {
    const char* comma = strchr(p, ',');
    size_t len = comma ? size_t(comma - p) : strlen(p);
    if (len) written++;
    p += comma ? len + 1 : len;
  }
  std::vector<io::IpFilter::Rule> rules;
  for (const io::IpFilter::Rule& r : filter.rules()) {
    if (rules.size() == written) break;
    rules.push_back(r);
    if (matchesEveryAddress(r)) break;
  }
  // Only a final catch-all would let IPv6 past; a list without one rejects
  // every address no rule names anyway, so it keeps its meaning as it is.
  if (rules.empty() || !matchesEveryAddress(rules.back()) || !admitsSomeIpv6(rules))
    return plat::String(hosts);
  plat::DString text;
  for (size_t i = 0; i < rules.size(); i++) {
    if (i + 1 == rules.size()) appendRule(text, io::IpFilter::kReject, io::NetMask("::/0"));
    appendRule(text, rules[i].action, rules[i].mask);
  }
  return plat::String(text.str());
}

}  // namespace svr
