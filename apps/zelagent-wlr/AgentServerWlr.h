#pragma once

// The wlroots capture agent: the compositor connection, the desktop made of
// it, the server proxy and, in service mode, the watch on the desktop's
// user.

#include <memory>

#include "AgentServerWayland.h"
#include "DesktopUidMonitorWayland.h"
#include "SDesktopWlr.h"
#include "WaylandMgr.h"
#include "WlrClipboardMgr.h"
#include "io/IoPtr.h"

namespace io {
class FdManager;
}

namespace wlr {

class AgentServerWlr : public wlr::WlrClipboardMgr::Callback,
                       public DesktopUidMonitorWayland::Callback,
                       private wlr::WaylandMgr::Callback {
 public:
  // Connects to the compositor (raising what WaylandMgr raises), then
  // greets the server on io. manager: the loop the connection is watched
  // on; not owned, outlives this.
  AgentServerWlr(io::FdManager& manager, io::IoPtr io, bool service);
  ~AgentServerWlr() override;
  AgentServerWlr(const AgentServerWlr&) = delete;
  AgentServerWlr& operator=(const AgentServerWlr&) = delete;

  wlr::WaylandMgr& connection() { return connection_; }
  SDesktopWlr& desktop() { return desktop_; }
  agent::SServerAgent& proxy() { return server_.proxy(); }
  DesktopUidMonitorWayland* uidMonitor() { return uidMonitor_.get(); }

  // wlr::WlrClipboardMgr::Callback: "serverCutText".
  void clipboardText(const char* text, int length) override;
  // DesktopUidMonitorWayland::Callback: "desktopUidChanged".
  void desktopUidChanged(int uid) override;

 private:
  // wlr::WaylandMgr::Callback: the server is told, and the agent ends with
  // 1 so that the server starts a new one.
  void compositorLost(const char* why) override;

  // Built in this order, destroyed in the reverse.
  wlr::WaylandMgr connection_;
  SDesktopWlr desktop_;
  AgentServerWayland server_;
  std::unique_ptr<DesktopUidMonitorWayland> uidMonitor_;
};

}  // namespace wlr
