#include "smisc/FeatureTcpListen.h"

#include "io/Io.h"
#include "io/TcpListenerManager.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "score/SModuleMgr.h"
#include "score/StatusEventDb.h"
#include "score/ZelServerCore.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("TcpListen");

}  // namespace

FeatureTcpListen::FeatureTcpListen(score::SFeatureManager* manager, FeatureIpListen* ipListen)
    : FeatureIpListenDependent("TcpListen", manager, ipListen) {
  (void)kRegistered;
  ipListen_->addProtocol("TCP");
}

score::SModule* FeatureTcpListen::makeModule(score::SModuleMgr* core, SModuleIpListen* ipListen) {
  return new SModuleTcpListen(core, ipListen);
}

SModuleTcpListen::SModuleTcpListen(score::SModuleMgr* core, SModuleIpListen* ipListen)
    : score::SModule(core),
      ipListen_(ipListen),
      listener_(new io::TcpListenerManager(0, static_cast<io::IoAcceptor*>(this))),
      startCheck_(this) {
  eventDb_ = core->getEventDb();
  events_.database = eventDb_;
  listener_->setAddressObserver(this);
  configChanged(core);
  ipListen_->registerListener(this, true);
  if (listenPort() != 0 && !listener_->getListeners(nullptr)) startCheck_.start(0);
}

bool SModuleTcpListen::handleTimeout(plat::Timer*) {
  if (listenPort() == 0 || listener_->getListeners(nullptr)) return false;
  std::string why = "no listening socket";
  try {
    listener_->rethrowListenError();
  } catch (plat::Exception& e) {
    why = e.message();
  }
  vlog.error("Exiting server - not listening for viewers on TCP port %u: %s", listenPort(),
             why.c_str());
  score::ZelServerCore::noteStopForFailure();
  getCore()->stop(nullptr);
  return false;
}

SModuleTcpListen::~SModuleTcpListen() {
  ipListen_->registerListener(this, false);
  eventDb_->removeNode(nullptr, &events_);
  listener_.reset();
}

void SModuleTcpListen::configChanged(score::SModuleMgr*) {
  ListenSettings settings = readListenSettings(ipListen_, this, portOutOfRange_, vlog);
  listener_->setIpFilter(settings.ipFilter.c_str());
  listener_->setLocalhostOnly(settings.localhostOnly);
  listener_->setAddresses(settings.addresses.str());
  listener_->setPort(settings.port);
}

void SModuleTcpListen::updateStatus(score::SModuleMgr*) {
  raiseListenEvent(eventDb_, &events_, "TcpListenErr", "TCP", ipListen_->listenPort(this),
                   portOutOfRange_, [this] { listener_->rethrowListenError(); });
}

void SModuleTcpListen::retryListening() {
  listener_->retryIfNone();
}

std::vector<std::string> SModuleTcpListen::listeningEndpoints() {
  return endpointTexts(listener_->listeningEndpoints());
}

bool SModuleTcpListen::listeningWithoutAddress() {
  return ipListen_->listenPort(this) != 0 && listener_->getListeners(nullptr) &&
         listeningEndpoints().empty();
}

void SModuleTcpListen::ioAccept(io::IoPtr io) {
  passToServer(getCore(), std::move(io), vlog);
}

void SModuleTcpListen::addressChanged(io::FdListener*) {
  getCore()->updateStatus();
}

}  // namespace smisc
