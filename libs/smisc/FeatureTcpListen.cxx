#include "smisc/FeatureTcpListen.h"

#include "io/Io.h"
#include "io/TcpListenerManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "score/SModuleMgr.h"
#include "score/StatusEventDb.h"
#include "smisc/smiscMessages.h"
#include "svr/IpClientAddresses.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("TcpListen");

// A port beyond 65535 would wrap around to another one; it listens
// nowhere instead and is reported.
int checkedPort(unsigned port, unsigned& outOfRange) {
  outOfRange = port > 65535 ? port : 0;
  if (outOfRange) vlog.error("not listening: port %u out of range", port);
  return outOfRange ? 0 : int(port);
}

}  // namespace

FeatureTcpListen::FeatureTcpListen(score::SFeatureManager* manager, FeatureIpListen* ipListen)
    : score::SFeature("TcpListen", manager), ipListen_(ipListen) {
  (void)kRegistered;
  ipListen_->addProtocol("TCP");
  ipListen_->registerObserver(this, true);
}

FeatureTcpListen::~FeatureTcpListen() {
  ipListen_->registerObserver(this, false);
}

bool FeatureTcpListen::isEnabled() const {
  return enabledFlag() && ipListen_->isEnabled();
}

void FeatureTcpListen::featureChanged(feature::Feature*) {
  notifyObservers();
}

score::SModule* FeatureTcpListen::createModule(score::SModuleMgr* core) {
  auto* ipListen = dynamic_cast<SModuleIpListen*>(ipListen_->findModule(core));
  if (!ipListen) return nullptr;
  return new SModuleTcpListen(core, ipListen);
}

SModuleTcpListen::SModuleTcpListen(score::SModuleMgr* core, SModuleIpListen* ipListen)
    : score::SModule(core),
      ipListen_(ipListen),
      listener_(new io::TcpListenerManager(0, static_cast<io::IoAcceptor*>(this))) {
  eventDb_ = core->getEventDb();
  events_.database = eventDb_;
  listener_->setAddressObserver(this);
  configChanged(core);
  ipListen_->registerListener(this, true);
}

SModuleTcpListen::~SModuleTcpListen() {
  ipListen_->registerListener(this, false);
  eventDb_->removeNode(nullptr, &events_);
  listener_.reset();
}

void SModuleTcpListen::configChanged(score::SModuleMgr*) {
  plat::String rules = svr::ipClientAddresses().getValueStr();
  listener_->setIpFilter(rules.str() ? rules.str() : "");
  listener_->setLocalhostOnly(localhostParam().getValue() != 0);
  plat::StringParameter* bind = ipListen_->bindAddressParam();
  plat::String addresses = bind ? bind->getValueStr() : plat::String();
  listener_->setAddresses(addresses.str());
  listener_->setPort(checkedPort(ipListen_->listenPort(this), portOutOfRange_));
}

void SModuleTcpListen::updateStatus(score::SModuleMgr*) {
  eventDb_->removeNode("TcpListenErr", &events_);
  if (ipListen_->listenPort(this) == 0) return;
  raiseListenEvent(eventDb_, &events_, "TcpListenErr", "TCP", [this] {
    if (portOutOfRange_) throw plat::Exception(plat::kFmt, "port %u out of range", portOutOfRange_);
    listener_->rethrowListenError();
  });
}

void SModuleTcpListen::retryListening() {
  listener_->retryIfNone();
}

std::vector<std::string> SModuleTcpListen::listeningEndpoints() {
  std::vector<std::string> out;
  for (const plat::String& s : listener_->listeningEndpoints())
    if (s.str()) out.emplace_back(s.str());
  return out;
}

bool SModuleTcpListen::listeningWithoutAddress() {
  return ipListen_->listenPort(this) != 0 && listener_->getListeners(nullptr) &&
         listeningEndpoints().empty();
}

void SModuleTcpListen::ioAccept(io::Io* io) {
  io::IoAcceptor* server = getCore()->getIoAcceptor();
  if (!server) {
    vlog.error("no server to take the connection");
    io->shutdown(false, false);
    return;
  }
  server->ioAccept(io);
}

void SModuleTcpListen::addressChanged(io::FdListener*) {
  getCore()->updateStatus();
}

}  // namespace smisc
