#pragma once

// Direct connections over TCP: one listener per server core on the port and
// settings of the IP-listen module, handing every accepted connection to
// the core's RFB server.

#include <memory>
#include <string>
#include <vector>

#include "feature/Feature.h"
#include "io/FdAddressChanged.h"
#include "io/IoAcceptor.h"
#include "plat/Timer.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "smisc/FeatureIpListen.h"

namespace io {
class TcpListenerManager;
}

namespace score {
class StatusEventDb;
}

namespace smisc {

// "TcpListen": enabled only while the IP-listen feature is too.
class FeatureTcpListen : public FeatureIpListenDependent {
 public:
  // ipListen: not owned, outlives this; gets "TCP" added to its protocols.
  FeatureTcpListen(score::SFeatureManager* manager, FeatureIpListen* ipListen);

 private:
  score::SModule* makeModule(score::SModuleMgr* core, SModuleIpListen* ipListen) override;
};

class SModuleTcpListen : public score::SModule,
                         private SModuleIpListen::IpListener,
                         private io::IoAcceptor,
                         private io::FdAddressChanged,
                         private plat::Timer::Callback {
 public:
  // ipListen: the IP-listen module of the same core; outlives this.
  // Starts listening as the settings say. A port it was to listen on and
  // could not (another program holds it on one of the addresses) stops the
  // core for failure once the loop runs: a server that serves nobody must
  // not look alive.
  SModuleTcpListen(score::SModuleMgr* core, SModuleIpListen* ipListen);
  ~SModuleTcpListen() override;

  // Filter, loopback flag, bind addresses and port, in that order; each
  // rebuilds the sockets when it changed or none listens.
  void configChanged(score::SModuleMgr* core) override;
  // "TcpListenErr" for the failure of the last attempt to listen.
  void updateStatus(score::SModuleMgr* core) override;

  io::TcpListenerManager* listener() const { return listener_.get(); }
  // The port it listens on; 0 while it is to listen nowhere.
  unsigned listenPort() const { return ipListen_->listenPort(this); }

 private:
  // SModuleIpListen::IpListener
  const char* protocolName() const override { return "TCP"; }
  void retryListening() override;
  std::vector<std::string> listeningEndpoints() override;
  bool listeningWithoutAddress() override;
  // io::IoAcceptor
  void ioAccept(io::IoPtr io) override;
  // io::FdAddressChanged
  void addressChanged(io::FdListener* listener) override;
  // plat::Timer::Callback: the check after the start.
  bool handleTimeout(plat::Timer* timer) override;

  SModuleIpListen* ipListen_;  // not owned
  std::unique_ptr<io::TcpListenerManager> listener_;
  score::StatusEventDb* eventDb_;  // not owned
  score::StatusDbOwner events_;
  // The port of a higher screen beyond 65535: nothing listens.
  unsigned portOutOfRange_ = 0;
  plat::Timer startCheck_;
};

}  // namespace smisc
