#pragma once

// Direct connections over UDP: one listener per server core on the port and
// settings of the IP-listen module. Each new peer's associations come from
// the peer receiver installed for the process and go, like TCP connections,
// to the core's RFB server.

#include <memory>
#include <string>
#include <vector>

#include "feature/Feature.h"
#include "io/IoAcceptor.h"
#include "io/UdpListener.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "smisc/FeatureIpListen.h"

namespace score {
class StatusEventDb;
}

namespace smisc {

// "UdpListen": enabled only while the IP-listen feature is too.
class FeatureUdpListen : public FeatureIpListenDependent {
 public:
  // ipListen: not owned, outlives this; gets "UDP" added to its protocols.
  FeatureUdpListen(score::SFeatureManager* manager, FeatureIpListen* ipListen);

 private:
  score::SModule* makeModule(score::SModuleMgr* core, SModuleIpListen* ipListen) override;
};

class SModuleUdpListen : public score::SModule,
                         private SModuleIpListen::IpListener,
                         private io::IoAcceptor {
 public:
  // ipListen: the IP-listen module of the same core; outlives this.
  SModuleUdpListen(score::SModuleMgr* core, SModuleIpListen* ipListen);
  ~SModuleUdpListen() override;

  void configChanged(score::SModuleMgr* core) override;
  // "UdpListenErr" for the failure of the last attempt to listen.
  void updateStatus(score::SModuleMgr* core) override;

  io::UdpListener* listener() const { return listener_.get(); }
  // The port it listens on; 0 while it is to listen nowhere.
  unsigned listenPort() const { return ipListen_->listenPort(this); }

  // What stands on each new peer's datagram switch and makes its
  // associations; taken by the UDP listeners made afterwards. Null puts
  // back the default, the transport listener on port 9899 with the probe
  // flag of the socket.
  static void setPeerReceiverFactory(io::UdpListener::PeerReceiverFactory factory);

 private:
  // SModuleIpListen::IpListener
  const char* protocolName() const override { return "UDP"; }
  void retryListening() override;
  std::vector<std::string> listeningEndpoints() override;
  bool listeningWithoutAddress() override;
  // io::IoAcceptor
  void ioAccept(io::IoPtr io) override;

  SModuleIpListen* ipListen_;  // not owned
  std::unique_ptr<io::UdpListener> listener_;
  score::StatusEventDb* eventDb_;  // not owned
  score::StatusDbOwner events_;
  int port_ = 0;  // last given to the listener
  // The port of a higher screen beyond 65535: nothing listens.
  unsigned portOutOfRange_ = 0;
};

}  // namespace smisc
