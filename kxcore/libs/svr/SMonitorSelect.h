#pragma once

#include "rfbext/SMonitorSelectExtension.h"
#include "rfbext/SMonitorSelectRequest.h"
#include "rfbext/SMonitorSelectResponse.h"
#include "svr/SMonitorSelectMgr.h"

namespace svr {

// Monitor selection of one server core: the "MonitorSelect" extension on
// every connection, joined to the desktop side's channel.
class SMonitorSelect : private rfbext::SMonitorSelectRequest,
                       public rfbext::SMonitorSelectResponse {
 public:
  // channel, server: not owned, outlive this. Offers the extension on the
  // server's connections.
  SMonitorSelect(io::MsgIpc* channel, SMonitorSelectServer* server);
  // Withdraws the extension first.
  ~SMonitorSelect() override;
  SMonitorSelect(const SMonitorSelect&) = delete;
  SMonitorSelect& operator=(const SMonitorSelect&) = delete;

  void setPermsChecker(SMonitorSelectMgr::PermsChecker* checker) { mgr_.setPermsChecker(checker); }
  void permissionsChanged(rfb::Connection* conn, const kxauth::Permissions& previous) {
    mgr_.permissionsChanged(conn, previous);
  }

  // SMonitorSelectResponse: passed to the extension.
  void monitorSelectStatus(rfb::Connection*, uint8_t) override {}
  void monitorSelectionAllowed(rfb::Connection* conn, bool allowed) override;
  void monitorsUpdated(rfb::Connection* conn, const std::vector<rfb::MonitorInfo>& monitors,
                       const char* id, bool allowed) override;
  void monitorSelected(rfb::Connection* conn, const char* id) override;

  rfbext::SMonitorSelectExtension& extension() { return ext_; }
  SMonitorSelectMgr& manager() { return mgr_; }

 private:
  // SMonitorSelectRequest: from the extension, to the manager.
  void setMonitor(const char* id, rfb::Connection* conn) override;
  void requestUpdate(rfb::Connection* conn, bool flag) override;

  rfbext::SMonitorSelectExtension ext_;
  SMonitorSelectMgr mgr_;
  SMonitorSelectServer* server_;  // not owned
};

}  // namespace svr
