#include "smisc/FeatureUdpListen.h"

#include "io/Io.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "score/SModuleMgr.h"
#include "score/StatusEventDb.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("UdpListen");

io::UdpListener::PeerReceiverFactory& peerReceiverFactory() {
  static io::UdpListener::PeerReceiverFactory factory;
  return factory;
}

}  // namespace

FeatureUdpListen::FeatureUdpListen(score::SFeatureManager* manager, FeatureIpListen* ipListen)
    : FeatureIpListenDependent("UdpListen", manager, ipListen) {
  (void)kRegistered;
  ipListen_->addProtocol("UDP");
}

score::SModule* FeatureUdpListen::makeModule(score::SModuleMgr* core, SModuleIpListen* ipListen) {
  return new SModuleUdpListen(core, ipListen);
}

void SModuleUdpListen::setPeerReceiverFactory(io::UdpListener::PeerReceiverFactory factory) {
  peerReceiverFactory() = std::move(factory);
}

// The listening socket is not shared with other processes: without port
// reuse another program cannot bind the same port and read our datagrams.
SModuleUdpListen::SModuleUdpListen(score::SModuleMgr* core, SModuleIpListen* ipListen)
    : score::SModule(core),
      ipListen_(ipListen),
      listener_(std::make_unique<io::UdpListener>(0, nullptr, false)) {
  eventDb_ = core->getEventDb();
  events_.database = eventDb_;
  listener_->setPeerReceiverFactory(peerReceiverFactory());
  listener_->setAcceptor(this);
  configChanged(core);
  ipListen_->registerListener(this, true);
}

SModuleUdpListen::~SModuleUdpListen() {
  ipListen_->registerListener(this, false);
  eventDb_->removeNode(nullptr, &events_);
  listener_.reset();
}

void SModuleUdpListen::configChanged(score::SModuleMgr*) {
  ListenSettings settings = readListenSettings(ipListen_, this, portOutOfRange_, vlog);
  listener_->setIpFilter(settings.ipFilter.c_str());
  listener_->setLocalhostOnly(settings.localhostOnly);
  listener_->setListenAddresses(settings.addresses.str());
  port_ = settings.port;
  listener_->setPort(port_);
}

void SModuleUdpListen::updateStatus(score::SModuleMgr*) {
  raiseListenEvent(eventDb_, &events_, "UdpListenErr", "UDP", ipListen_->listenPort(this),
                   portOutOfRange_, [this] { listener_->rethrowListenError(); });
}

void SModuleUdpListen::retryListening() {
  // Setting the same port rebuilds only when no socket listens.
  if (listener_->socketCount() == 0) listener_->setPort(port_);
}

std::vector<std::string> SModuleUdpListen::listeningEndpoints() {
  return endpointTexts(listener_->listeningEndpoints());
}

bool SModuleUdpListen::listeningWithoutAddress() {
  return ipListen_->listenPort(this) != 0 && listener_->socketCount() > 0 &&
         listeningEndpoints().empty();
}

void SModuleUdpListen::ioAccept(io::IoPtr io) {
  passToServer(getCore(), std::move(io), vlog);
}

}  // namespace smisc
