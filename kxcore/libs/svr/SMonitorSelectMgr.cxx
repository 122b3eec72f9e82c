#include "svr/SMonitorSelectMgr.h"

#include <cstring>

#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/SConnection.h"
#include "rfbext/SMonitorSelectResponse.h"

namespace svr {

namespace {

plat::LogSrc vlog("SMonitorSelectMgr");

std::optional<std::string> idOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

const char* orNull(const char* text) {
  return text ? text : "<null>";
}

}  // namespace

SMonitorSelectMgr::SMonitorSelectMgr(io::MsgIpc* channel, rfbext::SMonitorSelectResponse* response,
                                     SMonitorSelectServer* server)
    : response_(response), server_(server) {
  setIpc(channel);
  channel->addReader("monitorsUpdated", this);
}

SMonitorSelectMgr::~SMonitorSelectMgr() {
  if (ipc) ipc->removeReader(this);
  setIpc(nullptr);
}

bool SMonitorSelectMgr::checkerAllows(rfb::Connection* conn) {
  auto* sconn = dynamic_cast<rfb::SConnection*>(conn);
  auto* session = sconn ? dynamic_cast<kxauth::SSessionWithPerms*>(sconn->getSession()) : nullptr;
  if (!session) return false;
  return permsChecker_->allowed(session->permissions);
}

bool SMonitorSelectMgr::isAllowed(rfb::Connection* conn) {
  if (monitors_.size() <= 1 || !lockText_.empty()) return false;
  if (!permsChecker_) return true;
  if (!conn) return false;
  return checkerAllows(conn);
}

void SMonitorSelectMgr::setMonitor(const char* id, rfb::Connection* conn) {
  // The desktop side switches the monitor for everybody: a viewer that may
  // not choose is refused here.
  if (conn && !isAllowed(conn)) {
    vlog.status("Monitor selection of %p refused", static_cast<void*>(conn));
    response_->monitorSelectionAllowed(conn, false);
    return;
  }
  const bool same = (!id && !currentId_) || (id && currentId_ && *currentId_ == id);
  if (!same) {
    try {
      rdr::OutStreamV4& os = ipc->writeMsg("setMonitor");
      os.writeString8(id ? id : "");
      os.endMsg(true);
    } catch (plat::Exception& e) {
      vlog.status("setMonitor: %s", e.message());
    }
    return;
  }
  if (conn) {
    vlog.debug("Already streaming monitor '%s'", orNull(currentText()));
    response_->monitorSelected(conn, currentText());
  }
}

void SMonitorSelectMgr::requestUpdate(rfb::Connection* conn, bool) {
  response_->monitorsUpdated(conn, monitors_, currentText(), isAllowed(conn));
}

void SMonitorSelectMgr::permissionsChanged(rfb::Connection* conn,
                                           const kxauth::Permissions& previous) {
  if (!permsChecker_) return;
  const bool now = checkerAllows(conn);
  const bool before = permsChecker_->allowed(previous);
  if (now != before && monitors_.size() > 1 && lockText_.empty())
    response_->monitorSelectionAllowed(conn, now);
}

bool SMonitorSelectMgr::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  in_ = &in;
  PLAT_ASSERT(step_);
  try {
    while ((this->*step_)()) {
      in.setCheckpoint();
      if (step_ == &SMonitorSelectMgr::readCount) return true;  // applied
    }
  } catch (rdr::BlockException&) {
  }
  return false;
}

bool SMonitorSelectMgr::readCount() {
  reading_.assign(in_->readU8(), rfb::MonitorInfo());
  recordsRead_ = 0;
  step_ = &SMonitorSelectMgr::readRecords;
  return true;
}

bool SMonitorSelectMgr::readRecords() {
  // One record a step, so that a resumed read goes on after the last one.
  if (recordsRead_ < reading_.size()) {
    reading_[recordsRead_] = rfb::MonitorInfo::read(*in_);
    recordsRead_++;
    return true;
  }
  step_ = &SMonitorSelectMgr::readTail;
  return true;
}

bool SMonitorSelectMgr::readTail() {
  std::string lock = rfb::readStr8(*in_);
  std::string current = rfb::readStr8(*in_);
  readingLock_ = lock;
  readingId_ = idOf(current);
  step_ = &SMonitorSelectMgr::readCount;
  apply();
  return true;
}

void SMonitorSelectMgr::apply() {
  if (reading_ == monitors_ && readingLock_ == lockText_) {
    if (readingId_ == currentId_) return;
    currentId_ = readingId_;
    for (rfb::Connection* conn : server_->getAuthenticatedConns())
      response_->monitorSelected(conn, currentText());
    return;
  }
  monitors_.swap(reading_);
  lockText_ = readingLock_;
  currentId_ = readingId_;
  for (rfb::Connection* conn : server_->getAuthenticatedConns())
    response_->monitorsUpdated(conn, monitors_, currentText(), isAllowed(conn));
}

}  // namespace svr
