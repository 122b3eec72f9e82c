#include "smisc/FeatureIpListen.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "io/endpointName.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "os/PrimaryAddress.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ParameterAlias.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "smisc/smiscMessages.h"
#include "svr/IpClientAddresses.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("IpListen");

const char* const kEventNoAddress = "NoIpAddress";

plat::ParameterAlias& portNumberAlias() {
  static plat::ParameterAlias alias("PortNumber", rfbPortParam());
  return alias;
}

plat::ParameterAlias& allowRfbAlias() {
  static plat::ParameterAlias alias("AllowRfb", allowIpListenRfbParam());
  return alias;
}

plat::ParameterAlias& allowTcpListenRfbAlias() {
  static plat::ParameterAlias alias("AllowTcpListenRfb", allowIpListenRfbParam());
  return alias;
}

// The parameters and their aliases exist from static initialisation on.
plat::ParameterAlias& gPortAtStart = portNumberAlias();
plat::ParameterAlias& gAllowAtStart = allowRfbAlias();
plat::ParameterAlias& gAllowTcpAtStart = allowTcpListenRfbAlias();
plat::StringParameter& gProtocolsAtStart = ipListenProtocolsParam();
plat::BoolParameter& gLocalhostAtStart = localhostParam();

SModuleIpListen::PrimaryAddressFn gPrimaryAddress = nullptr;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool protocolListed(const char* list, const char* name) {
  std::string text(list ? list : "");
  size_t pos = 0;
  for (;;) {
    size_t comma = text.find(',', pos);
    size_t end = comma == std::string::npos ? text.size() : comma;
    size_t b = pos, e = end;
    while (b < e && isBlank(text[b]))
      b++;
    while (e > b && isBlank(text[e - 1]))
      e--;
    if (text.compare(b, e - b, name) == 0) return true;
    if (comma == std::string::npos) return false;
    pos = comma + 1;
  }
}

void setDefaultPort(int displayNumber) {
  int port = defaultRfbPort(displayNumber);
  if (port >= 0) rfbPortParam().setValue(port, plat::kPriorityDefault);
}

// A top-level branch, made when missing. It belongs to nobody, so that
// removing this module's nodes never takes those of other modules.
void makeBranch(score::StatusDb* db, const char* name, uint32_t order) {
  if (!db->findNode(name)) db->openNode(name, order, nullptr, false);
}

std::string endpointText(const std::string& address, unsigned port) {
  plat::String text =
      io::formatEndpoint(address.c_str(), int(port), io::kServerDisplayBase, io::kDisplayRange);
  return text.str() ? text.str() : "";
}

plat::String protocolText(const char* key, const char* protocol) {
  plat::String out;
  loc::FormatArg arg(protocol);
  loc::format(out, loc::translate(key, nullptr, 0, true), &arg);
  return out;
}

}  // namespace

void raiseListenEvent(score::StatusEventDb* db, score::StatusDbOwner* owner, const char* name,
                      const char* protocol, unsigned port, unsigned outOfRange,
                      const std::function<void()>& rethrow) {
  db->removeNode(name, owner);
  if (port == 0) return;
  score::StatusEvent e;
  e.name.assign(name);
  e.severity = score::StatusEvent::kError;
  e.title = protocolText("smisc_iplisten_event_rfb_err_title", protocol);
  e.description.assign(loc::translate("smisc_iplisten_event_rfb_err_desc"));
  e.solution.assign(loc::translate("smisc_iplisten_event_rfb_err_sol"));
  const char* resolver = "expert/IpListenAddresses";
  try {
    if (outOfRange) throw plat::Exception(plat::kFmt, "port %u out of range", outOfRange);
    rethrow();
    return;
  } catch (plat::SystemException& failure) {
    if (failure.errorNumber() == EADDRINUSE) {
      e.title = protocolText("smisc_iplisten_event_rfb_err_inuse_title", protocol);
      e.description.assign(loc::translate("smisc_iplisten_event_rfb_err_inuse_desc"));
      e.solution.assign(loc::translate("smisc_iplisten_event_rfb_err_inuse_sol"));
      resolver = "connections";
    }
  } catch (plat::Exception& failure) {
    if (strcmp(failure.type(), "TcpAddrParseError") == 0 ||
        strcmp(failure.type(), "UdpAddrParseError") == 0) {
      e.title = protocolText("smisc_iplisten_event_ip_parse_err_title", protocol);
      e.description.assign(loc::translate("smisc_iplisten_event_ip_parse_err_desc"));
      e.solution.assign(loc::translate("smisc_iplisten_event_ip_parse_err_sol"));
    }
  }
  e.setRecovery(score::StatusEvent::kRecoverOptions, resolver, 0);
  db->raiseEvent(owner, e);
}

plat::IntParameter& rfbPortParam() {
  static plat::IntParameter p("RfbPort", plat::LocKey("smisc_iplisten_param_rfbport"), 5900, false,
                              nullptr, 0, 65535);
  return p;
}

plat::BoolParameter& allowIpListenRfbParam() {
  static plat::BoolParameter p("AllowIpListenRfb", plat::LocKey("smisc_iplisten_param_acceptrfb"),
                               true);
  return p;
}

plat::StringParameter& ipListenProtocolsParam() {
  static plat::StringParameter p("IpListenProtocols",
                                 plat::LocKey("smisc_iplisten_param_protocols"), "");
  return p;
}

plat::BoolParameter& localhostParam() {
  static plat::BoolParameter p("localhost", plat::LocKey("smisc_iplisten_param_localhostonly"),
                               false);
  return p;
}

int defaultRfbPort(int n) {
  long port = n < 100 ? 5900L + n : 7000L + n + 100L * ((n - 100) / 100);
  return port < 0 || port > 65535 ? -1 : int(port);
}

int checkedListenPort(unsigned port, unsigned& outOfRange, plat::LogSrc& log) {
  outOfRange = port > 65535 ? port : 0;
  if (outOfRange) log.error("not listening: port %u out of range", port);
  return outOfRange ? 0 : int(port);
}

ListenSettings readListenSettings(SModuleIpListen* ipListen,
                                  const SModuleIpListen::IpListener* listener, unsigned& outOfRange,
                                  plat::LogSrc& log) {
  ListenSettings out;
  plat::String rules = svr::ipClientAddresses().getValueStr();
  out.ipFilter = rules.str() ? rules.str() : "";
  out.localhostOnly = localhostParam().getValue() != 0;
  if (plat::StringParameter* bind = ipListen->bindAddressParam())
    out.addresses = bind->getValueStr();
  out.port = checkedListenPort(ipListen->listenPort(listener), outOfRange, log);
  return out;
}

std::vector<std::string> endpointTexts(const std::vector<plat::String>& endpoints) {
  std::vector<std::string> out;
  for (const plat::String& s : endpoints)
    if (s.str()) out.emplace_back(s.str());
  return out;
}

void passToServer(score::SModuleMgr* core, io::IoPtr io, plat::LogSrc& log) {
  io::IoAcceptor* server = core->getIoAcceptor();
  if (!server) {
    log.error("no server to take the connection");
    return;
  }
  server->ioAccept(std::move(io));
}

FeatureIpListenDependent::FeatureIpListenDependent(const char* name,
                                                   score::SFeatureManager* manager,
                                                   FeatureIpListen* ipListen)
    : score::SFeature(name, manager), ipListen_(ipListen) {
  ipListen_->registerObserver(this, true);
}

FeatureIpListenDependent::~FeatureIpListenDependent() {
  ipListen_->registerObserver(this, false);
}

bool FeatureIpListenDependent::isEnabled() const {
  return enabledFlag() && ipListen_->isEnabled();
}

void FeatureIpListenDependent::featureChanged(feature::Feature*) {
  notifyObservers();
}

score::SModule* FeatureIpListenDependent::createModule(score::SModuleMgr* core) {
  auto* ipListen = dynamic_cast<SModuleIpListen*>(ipListen_->findModule(core));
  if (!ipListen) return nullptr;
  return makeModule(core, ipListen);
}

FeatureIpListen::FeatureIpListen(score::SFeatureManager* manager)
    : score::SFeature("IpListen", manager) {
  (void)kRegistered;
  (void)gPortAtStart;
  (void)gAllowAtStart;
  (void)gAllowTcpAtStart;
  (void)gProtocolsAtStart;
  (void)gLocalhostAtStart;
  setDefaultPort(manager->getDisplayNumber());
}

void FeatureIpListen::addProtocol(const char* name) {
  if (!protocols_.empty()) protocols_ += ',';
  protocols_ += name;
}

void FeatureIpListen::initPhase1() {
  ipListenProtocolsParam().setParam(protocols_.c_str(), plat::kPriorityDefault);
}

score::SModule* FeatureIpListen::createModule(score::SModuleMgr* core) {
  return new SModuleIpListen(core);
}

SModuleIpListen::SModuleIpListen(score::SModuleMgr* core) : score::SModule(core) {
  setDefaultPort(core->getDisplayNumber());
  info_.database = core->getInfoDb();
  eventDb_ = core->getEventDb();
  events_.database = eventDb_;
}

SModuleIpListen::~SModuleIpListen() {
  info_.database->removeNode(nullptr, &info_);
  events_.database->removeNode(nullptr, &events_);
}

void SModuleIpListen::setPrimaryAddressFn(PrimaryAddressFn fn) {
  gPrimaryAddress = fn;
}

unsigned SModuleIpListen::listenPort(const IpListener* listener) const {
  if (!allowIpListenRfbParam().getValue()) return 0;
  if (listener) {
    plat::String list = ipListenProtocolsParam().getValueStr();
    if (!protocolListed(list.str(), listener->protocolName())) return 0;
  }
  int port = rfbPortParam().getValue();
  if (port <= 0) return 0;
  return unsigned(port) + 1000u * unsigned(std::max(0, getCore()->getScreenNumber()));
}

void SModuleIpListen::registerListener(IpListener* listener, bool add) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (add && it == listeners_.end()) listeners_.push_back(listener);
  if (!add && it != listeners_.end()) listeners_.erase(it);
}

std::vector<std::string> SModuleIpListen::listeningAddresses(IpListener* listener) {
  std::vector<std::string> out;
  if (listener) {
    out = listener->listeningEndpoints();
  } else {
    for (IpListener* l : listeners_) {
      std::vector<std::string> more = l->listeningEndpoints();
      out.insert(out.end(), more.begin(), more.end());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  if (localhostParam().getValue() || out.empty()) return out;
  try {
    plat::String primary = gPrimaryAddress ? gPrimaryAddress() : os::getPrimaryAddress();
    if (primary.str()) {
      auto it = std::find(out.begin(), out.end(), std::string(primary.str()));
      if (it != out.end()) std::rotate(out.begin(), it, it + 1);
    }
  } catch (plat::Exception& e) {
    vlog.debug("primary address: %s", e.message());
  }
  return out;
}

void SModuleIpListen::writeInfo(unsigned port, const std::vector<std::string>& addresses) {
  score::StatusDb* info = info_.database;
  info->removeNode("Dlg/Conn", &info_);
  if (!addresses.empty()) {
    makeBranch(info, "Dlg", 0);
    // Goes with the last address.
    if (!info->findNode("Dlg/Conn")) info->openNode("Dlg/Conn", 0, &info_, false);
    auto node = info->openNode("Dlg/Conn/IpListen", 2, &info_, true);
    node->setText(endpointText(addresses[0], port).c_str());
  }

  info->removeNode("Dgn/Network", &info_);
  makeBranch(info, "Dgn", 1);
  { auto network = info->openNode("Dgn/Network", 2, &info_, true); }
  if (port != 0) {
    auto portNode = info->openNode("Dgn/Network/RfbPort", 5, &info_, true);
    portNode->setTextf("RFB port: %u", port);
    auto addressNode = info->openNode("Dgn/Network/Address", 8, &info_, true);
    if (addresses.empty()) {
      addressNode->setText("Unable to determine address");
    } else {
      std::string joined;
      for (const std::string& a : addresses)
        joined += (joined.empty() ? "" : ", ") + a;
      addressNode->setTextf("Addresses: %s", joined.c_str());
    }
  } else {
    auto disabled = info->openNode("Dgn/Network/IpDisabled", 5, &info_, true);
    disabled->setText("IP listening disabled");
  }

  info->removeNode("Dlg/ConnOther", &info_);
  if (!addresses.empty()) {
    makeBranch(info, "Dlg", 0);
    { auto other = info->openNode("Dlg/ConnOther", 1, &info_, true); }
    for (size_t k = 0; k < addresses.size() && k + 2 <= 6; k++) {
      std::string path = "Dlg/ConnOther/Ip" + std::to_string(k + 2);
      auto node = info->openNode(path.c_str(), uint32_t(k + 2), &info_, true);
      node->setText(endpointText(addresses[k], port).c_str());
    }
  }
}

void SModuleIpListen::updateStatus(score::SModuleMgr*) {
  // A listener may drop out of the list while it retries.
  for (IpListener* l : std::vector<IpListener*>(listeners_))
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->retryListening();
  writeInfo(listenPort(nullptr), listeningAddresses(nullptr));

  events_.database->removeNode(kEventNoAddress, &events_);
  bool withoutAddress = false;
  for (IpListener* l : listeners_)
    withoutAddress = withoutAddress || l->listeningWithoutAddress();
  if (!withoutAddress) return;
  score::StatusEvent e;
  e.name.assign(kEventNoAddress);
  e.severity = score::StatusEvent::kInfo;
  e.title.assign(loc::translate("smisc_iplisten_event_ip_addr_title"));
  e.description.assign(loc::translate("smisc_iplisten_event_ip_addr_desc"));
  e.solution.assign(loc::translate("smisc_iplisten_event_ip_addr_sol"));
  e.setRecovery(score::StatusEvent::kRecoverNone, nullptr, 0);
  eventDb_->raiseEvent(&events_, e);
}

void SModuleIpListen::addCoreStatus(bool, plat::StrMap& properties) {
  std::vector<std::string> addresses = listeningAddresses(nullptr);
  if (!addresses.empty()) properties.set("IpListenAddr", addresses[0].c_str());
}

}  // namespace smisc
