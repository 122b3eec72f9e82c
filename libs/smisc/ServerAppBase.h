#pragma once

// The service-mode server's application: the agent manager of the mode, the
// desktop proxy that plays the agent's desktop and the server core on top
// of it. The base part ties them together and follows the agent's
// readiness; ServerApp adds what the agent reports about the session.

#include <functional>
#include <memory>

#include "agent/AgentProtocol.h"
#include "io/MsgIpc.h"
#include "os/PowerMonitor.h"
#include "score/ZelServerCore.h"
#include "svr/AgentMgr.h"
#include "svr/SDesktopAgent.h"

namespace rfb {
class ConnClose;
}

namespace smisc {

class ServerAppBase : public score::ZelServerCore::Callback,
                      public svr::AgentMgrCallback,
                      public io::MsgIpc::Reader,
                      public os::PowerMonitor::Callback {
 public:
  // The mode word the agent is given.
  static const char* modeWord(int mode);

  // Makes the agent manager with this object as its callback.
  using MakeManager = std::function<std::unique_ptr<svr::AgentMgr>(svr::AgentMgrCallback*)>;

  // agentExe: the agent program's full path. Raises what building the core
  // raises.
  ServerAppBase(const MakeManager& makeManager, const char* agentExe);
  ~ServerAppBase() override;
  ServerAppBase(const ServerAppBase&) = delete;
  ServerAppBase& operator=(const ServerAppBase&) = delete;

  score::ZelServerCore& core() { return core_; }
  svr::SDesktopAgent& desktop() { return desktop_; }
  svr::AgentMgr& agentMgr() { return *manager_; }

  // score::ZelServerCore::Callback: ends the application loop with 0.
  void terminate() override;
  int queryHost() override { return 0; }

  // svr::AgentMgrCallback
  void agentReady(bool ready) override;

  // os::PowerMonitor::Callback: the viewers are told why they go.
  void onSuspend() override;

  // Stops the server core with reason.
  void quitWithReason(const char* reason);
  // Closes every viewer connection with reason.
  void disconnectClients(const rfb::ConnClose& reason);

 protected:
  // Tells the core that the desktop user changed (and remembers it did).
  void announceDesktopUser();
  bool userAnnounced() const { return userAnnounced_; }

 private:
  std::unique_ptr<svr::AgentMgr> manager_;
  svr::SDesktopAgent desktop_;
  score::ZelServerCore core_;
  bool userAnnounced_ = false;
};

}  // namespace smisc
