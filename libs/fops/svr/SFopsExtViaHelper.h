#pragma once

#include <map>
#include <memory>

#include "fops/svr/SFopsConnProcess.h"
#include "rfb/Extension.h"

namespace io {
class MsgIpc;
}
namespace score {
class UserHelper;
}
namespace svr {
class SConn;
}

namespace fops {

// "SFops": relays each viewer connection's fops messages to that
// connection's own file-operations program and back.
class SFopsExtViaHelper : public rfb::Extension {
 public:
  // launcher, ui, audit: not owned, outlive the relay; ui and audit may be
  // null.
  SFopsExtViaHelper(score::UserHelper* launcher, io::MsgIpc* ui,
                    SFopsConnProcess::AuditCallback* audit);
  ~SFopsExtViaHelper() override;

  const char* name() const override;
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  // Disabling drops the connection's program.
  void enabledChanged(rfb::Connection& conn, bool enabled) override;
  void enableOn(rfb::Connection& conn, bool enabled) override;

  // Every connection with a writer is told "ClientClose"; every program is
  // dropped.
  void closeAll();

  SFopsConnProcess* process(rfb::Connection* conn) const;
  size_t processes() const { return table_.size(); }

 private:
  void drop(rfb::Connection& conn);

  score::UserHelper* launcher_;             // not owned
  io::MsgIpc* ui_;                          // not owned
  SFopsConnProcess::AuditCallback* audit_;  // not owned
  std::map<svr::SConn*, std::unique_ptr<SFopsConnProcess>> table_;
};

}  // namespace fops
