#include "smisc/FeatureUdpListen.h"

#include "io/Io.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpListener.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "score/SModuleMgr.h"
#include "score/StatusEventDb.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("UdpListen");

// The transport listener on its port over each peer's switch. Its cookie
// book belongs to the listening socket, not to the peer: a peer without an
// association is dropped after a few seconds, and a COOKIE ECHO that comes
// after that must still be good at the listener made for it again (and
// still be spent once used).
std::unique_ptr<io::PacketAcceptor> sctpReceiver(const plat::SharedPtr<io::PortDgramSwitch>& sw,
                                                 bool pmtuDf, io::IoAcceptor* acceptor,
                                                 std::shared_ptr<void>& socketShared) {
  auto listener = std::make_unique<io::SctpListener>(sw, io::SctpListener::kDefaultPort, acceptor,
                                                     io::SctpListener::shareOf(socketShared));
  listener->setProbeEnabled(pmtuDf);
  return listener;
}

io::UdpListener::PeerReceiverFactory& peerReceiverFactory() {
  static io::UdpListener::PeerReceiverFactory factory = sctpReceiver;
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
  peerReceiverFactory() = factory ? std::move(factory) : sctpReceiver;
}

// The listening sockets are bound with port reuse so that connection
// transfer can bind a socket to the same address and port, connected to
// the one peer it hands over; the kernel then gives that peer's datagrams
// to the connected socket and everyone else's still to ours. The port is
// shared only with processes of the same effective user: the kernel
// refuses port reuse across users, so another user's program still cannot
// bind the port and read our datagrams.
SModuleUdpListen::SModuleUdpListen(score::SModuleMgr* core, SModuleIpListen* ipListen)
    : score::SModule(core),
      ipListen_(ipListen),
      listener_(std::make_unique<io::UdpListener>(0, nullptr, true)) {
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
