#include "svr/SMonitorSelect.h"

#include "plat/LogSrc.h"

namespace svr {

namespace {

plat::LogSrc vlog("SMonitorSelect");

}  // namespace

SMonitorSelect::SMonitorSelect(io::MsgIpc* channel, SMonitorSelectServer* server)
    : ext_(this), mgr_(channel, this, server), server_(server) {
  server_->registerExtension(&ext_, true);
}

SMonitorSelect::~SMonitorSelect() {
  server_->registerExtension(&ext_, false);
}

void SMonitorSelect::setMonitor(const char* id, rfb::Connection* conn) {
  vlog.debug("setMonitor('%s')", id ? id : "<null>");
  mgr_.setMonitor(id, conn);
}

void SMonitorSelect::requestUpdate(rfb::Connection* conn, bool flag) {
  mgr_.requestUpdate(conn, flag);
}

void SMonitorSelect::monitorSelectionAllowed(rfb::Connection* conn, bool allowed) {
  ext_.monitorSelectionAllowed(conn, allowed);
}

void SMonitorSelect::monitorsUpdated(rfb::Connection* conn,
                                     const std::vector<rfb::MonitorInfo>& monitors,
                                     const char* id, bool allowed) {
  ext_.monitorsUpdated(conn, monitors, id, allowed);
}

void SMonitorSelect::monitorSelected(rfb::Connection* conn, const char* id) {
  ext_.monitorSelected(conn, id);
}

}  // namespace svr
