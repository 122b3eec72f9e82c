#pragma once

#include <optional>
#include <string>
#include <vector>

#include "io/MsgIpc.h"
#include "rfb/MonitorInfo.h"
#include "rfbext/SMonitorSelectRequest.h"

namespace kxauth {
class Permissions;
}
namespace rfb {
class Connection;
class Extension;
}  // namespace rfb
namespace rfbext {
class SMonitorSelectResponse;
}

namespace svr {

// What monitor selection needs of the RFB server.
class SMonitorSelectServer {
 public:
  // Offers ext on every connection, or withdraws it.
  virtual void registerExtension(rfb::Extension* ext, bool add) = 0;
  // The connections in states 4 to 6, in list order.
  virtual std::vector<rfb::Connection*> getAuthenticatedConns() = 0;

 protected:
  ~SMonitorSelectServer() = default;
};

// The desktop side of monitor selection: asks it for a monitor with
// "setMonitor" and reads its "monitorsUpdated" reports, which go to the
// authenticated connections.
class SMonitorSelectMgr : public rfbext::SMonitorSelectRequest, private io::MsgIpc::Reader {
 public:
  class PermsChecker {
   public:
    virtual bool allowed(const kxauth::Permissions& permissions) = 0;

   protected:
    ~PermsChecker() = default;
  };

  // All not owned; channel and server outlive the manager.
  SMonitorSelectMgr(io::MsgIpc* channel, rfbext::SMonitorSelectResponse* response,
                    SMonitorSelectServer* server);
  ~SMonitorSelectMgr() override;
  SMonitorSelectMgr(const SMonitorSelectMgr&) = delete;
  SMonitorSelectMgr& operator=(const SMonitorSelectMgr&) = delete;

  // A request of conn (null: the common choice of all) that the allowed
  // test refuses is not passed on; conn hears it may not choose.
  void setMonitor(const char* id, rfb::Connection* conn) override;
  // Answers conn with the list.
  void requestUpdate(rfb::Connection* conn, bool flag) override;

  // Two or more monitors, no lock and, with a checker, a connection whose
  // session's permissions it accepts.
  bool isAllowed(rfb::Connection* conn);
  void setPermsChecker(PermsChecker* checker) { permsChecker_ = checker; }
  PermsChecker* permsChecker() const { return permsChecker_; }
  // The checker's answer for conn's session changed from what previous
  // gave: conn is told.
  void permissionsChanged(rfb::Connection* conn, const kxauth::Permissions& previous);

  const std::vector<rfb::MonitorInfo>& monitors() const { return monitors_; }
  const std::string& lockText() const { return lockText_; }
  const std::optional<std::string>& currentId() const { return currentId_; }

 private:
  using Step = bool (SMonitorSelectMgr::*)();

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  // A report left half read belongs to no later connection.
  void attached(io::MsgIpc*) override { step_ = &SMonitorSelectMgr::readCount; }
  bool readCount();
  bool readRecords();
  bool readTail();
  void apply();
  // The checker's answer for the permissions of conn's session.
  bool checkerAllows(rfb::Connection* conn);
  const char* currentText() const { return currentId_ ? currentId_->c_str() : nullptr; }

  rfbext::SMonitorSelectResponse* response_;  // not owned
  SMonitorSelectServer* server_;              // not owned
  std::vector<rfb::MonitorInfo> monitors_;
  std::string lockText_;
  std::optional<std::string> currentId_;
  PermsChecker* permsChecker_ = nullptr;  // not owned

  // The "monitorsUpdated" being read.
  rdr::InStream* in_ = nullptr;
  Step step_ = &SMonitorSelectMgr::readCount;
  std::vector<rfb::MonitorInfo> reading_;
  size_t recordsRead_ = 0;
  std::string readingLock_;
  std::optional<std::string> readingId_;
};

}  // namespace svr
