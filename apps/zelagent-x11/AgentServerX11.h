#pragma once

// The X11 agent's side of the server: the proxy that speaks the agent
// protocol for the desktop, the clipboard that follows the desktop's
// selections while the desktop runs, and, in an agent run as root, the
// watch on who the desktop's user is.

#include <cstdint>
#include <memory>

#include "SClipboardX11.h"
#include "agent/SServerAgent.h"
#include "io/IoPtr.h"
#include "tx/DesktopUidMonitor.h"

namespace tx {
class TXDisplayManager;
}

namespace agent {
class SDesktop;
}  // namespace agent

namespace agentx11 {

class AgentServerX11 : public agent::SServerAgent::Callback,
                       public SClipboardX11::Callback,
                       public tx::DesktopUidMonitor::Callback {
 public:
  // dm: the open display, or null (no clipboard); dm and desktop: not
  // owned, outlive this. io: the connection to the server; "init" and
  // "initRectAndPf" are sent on it before this returns. With a display and
  // a real uid of 0 the desktop's user is watched and reported.
  AgentServerX11(tx::TXDisplayManager* dm, agent::SDesktop* desktop, io::IoPtr io);
  ~AgentServerX11() override;

  agent::SServerAgent& proxy() { return proxy_; }
  SClipboardX11* clipboard() { return clipboard_.get(); }
  tx::DesktopUidMonitor* uidMonitor() { return uidMonitor_.get(); }

  // SServerAgent::Callback.
  void desktopStarted(bool started) override;
  // Ends the application loop with 0.
  void serverDisconnected() override;
  // SClipboardX11::Callback.
  void clipboardChanged(uint32_t length, const char* text) override;
  // tx::DesktopUidMonitor::Callback: "desktopUidChanged".
  void desktopUidChanged(int uid) override;

 private:
  std::unique_ptr<SClipboardX11> clipboard_;
  agent::SServerAgent proxy_;
  std::unique_ptr<tx::DesktopUidMonitor> uidMonitor_;  // reports through proxy_
};

}  // namespace agentx11
