#pragma once

// The announcement of one server core: "_rfb._tcp" on the TCP listener's
// port and "_rfb._udp" on the UDP listener's, under one instance name, with
// status nodes and the "Zeroconf" event for what goes wrong.

#include <memory>
#include <string>

#include "plat/String.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "zeroconf/ZcRegHelper.h"

namespace zeroconf {

class ListenerAccess;

// The instance name: mode 0 user, 1 service, 2 virtual; null texts count as
// missing. Repaired to UTF-8 and cut to 63 bytes on a character boundary.
std::string instanceName(int mode, const char* userName, const char* prettyHostName,
                         const char* hostName, int displayNumber);

class SModuleZeroconf : public score::SModule, public ZcRegHelper::Callback {
 public:
  // tcpListener, udpListener: the listener modules of the same core; not
  // owned, outlive this. access: not owned. factory and available as for
  // ZcRegHelper (null: Avahi).
  SModuleZeroconf(score::SModuleMgr* core, score::SModule* tcpListener,
                  score::SModule* udpListener, ListenerAccess* access,
                  ZcRegHelper::Factory factory = nullptr,
                  ZcRegHelper::Available available = nullptr);
  // Withdraws both services and clears what it wrote.
  ~SModuleZeroconf() override;

  void configChanged(score::SModuleMgr* core) override;
  void updateStatus(score::SModuleMgr* core) override;

  void registrationStatusChanged(ZcRegHelper* helper) override;
  bool hasPublicListener(ZcRegHelper* helper) override;

  const char* serviceName() const { return serviceName_.str(); }
  ZcRegHelper* tcpHelper() const { return tcpHelper_.get(); }
  ZcRegHelper* udpHelper() const { return udpHelper_.get(); }

 private:
  void writeStatus();
  void openInfo(const char* path, uint32_t kind, const char* text);

  score::SModule* tcpListener_;  // not owned
  score::SModule* udpListener_;  // not owned
  ListenerAccess* access_;       // not owned
  score::StatusDbOwner info_;
  score::StatusDbOwner events_;
  plat::String serviceName_;
  std::unique_ptr<ZcRegHelper> tcpHelper_;
  std::unique_ptr<ZcRegHelper> udpHelper_;
};

}  // namespace zeroconf
