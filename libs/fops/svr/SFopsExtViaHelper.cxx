#include "fops/svr/SFopsExtViaHelper.h"

#include "plat/Exception.h"
#include "svr/SConn.h"

namespace fops {

SFopsExtViaHelper::SFopsExtViaHelper(score::UserHelper* launcher, io::MsgIpc* ui,
                                     SFopsConnProcess::AuditCallback* audit)
    : launcher_(launcher), ui_(ui), audit_(audit) {}

SFopsExtViaHelper::~SFopsExtViaHelper() = default;

const char* SFopsExtViaHelper::name() const {
  return "SFops";
}

bool SFopsExtViaHelper::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  svr::SConn* sconn = svr::SConn::of(conn);
  // Extension messages are read only once the connection has a session.
  PLAT_ASSERT(sconn && sconn->getSession());
  if (!sconn->grants('t')) return true;
  std::unique_ptr<SFopsConnProcess>& process = table_[sconn];
  if (!process) process = std::make_unique<SFopsConnProcess>(sconn, launcher_, ui_, audit_);
  sconn->restartIdleTimer();
  return process->relay(is);
}

void SFopsExtViaHelper::drop(rfb::Connection& conn) {
  auto it = table_.find(svr::SConn::of(conn));
  if (it == table_.end()) return;
  // Out of the table first: the program's channel closing may call back.
  std::unique_ptr<SFopsConnProcess> gone = std::move(it->second);
  table_.erase(it);
}

void SFopsExtViaHelper::enabledChanged(rfb::Connection& conn, bool enabled) {
  if (!enabled) drop(conn);
}

void SFopsExtViaHelper::enableOn(rfb::Connection& conn, bool enabled) {
  rfb::Extension::enableOn(conn, enabled);
  if (!enabled) drop(conn);
}

void SFopsExtViaHelper::closeAll() {
  std::map<svr::SConn*, std::unique_ptr<SFopsConnProcess>> gone;
  gone.swap(table_);
  for (auto& [conn, process] : gone)
    process->proxy().sendToViewer("ClientClose");
  gone.clear();
}

SFopsConnProcess* SFopsExtViaHelper::process(rfb::Connection* conn) const {
  auto it = table_.find(conn ? svr::SConn::of(*conn) : nullptr);
  return it == table_.end() ? nullptr : it->second.get();
}

}  // namespace fops
