#pragma once

// The wlroots agent's side of the server: the proxy that speaks the agent
// protocol for the desktop over the server channel, and the end of the agent
// when the server goes.

#include "agent/SServerAgent.h"
#include "io/IoPtr.h"

namespace agent {
class SDesktop;
}  // namespace agent

namespace wlr {

class AgentServerWayland : public agent::SServerAgent::Callback {
 public:
  // desktop: not owned; outlives this. io: the connection to the server;
  // "init" and "initRectAndPf" are sent on it before this returns.
  AgentServerWayland(agent::SDesktop* desktop, io::IoPtr io);
  ~AgentServerWayland() override;
  AgentServerWayland(const AgentServerWayland&) = delete;
  AgentServerWayland& operator=(const AgentServerWayland&) = delete;

  agent::SServerAgent& proxy() { return proxy_; }

  // SServerAgent::Callback.
  void desktopStarted(bool started) override;
  // Ends the application loop with 0.
  void serverDisconnected() override;

 private:
  agent::SServerAgent proxy_;
};

}  // namespace wlr
