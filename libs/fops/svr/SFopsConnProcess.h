#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fops/svr/SFopsProxy.h"
#include "io/MsgIpc.h"
#include "score/UserHelper.h"

namespace plat {
class Exception;
class StringParameter;
}  // namespace plat
namespace svr {
class SConn;
}

namespace fops {

// What the program reports of one finished file or folder transfer.
struct TransferComplete {
  uint32_t first = 0;
  uint32_t second = 0;
  bool toDevice = false;  // written on this computer
  std::string fileName;
  uint64_t size = 0;
};

// The file-operations program of one viewer connection: started as the
// desktop user on the connection's first message, started again on the
// next message after it failed or went away. Holds the viewer's messages
// while a start is in progress and forwards the program's notifications.
class SFopsConnProcess : public score::UserHelperCallback,
                         public io::MsgIpc::Reader,
                         public io::MsgIpc::Callback {
 public:
  class AuditCallback {
   public:
    virtual ~AuditCallback();
    virtual void fileTransferComplete(svr::SConn* conn, const TransferComplete& record) = 0;
  };

  // The longest file name a completion may carry.
  static constexpr unsigned kMaxFileName = 10240;
  // What the viewer may send while its program is starting; the rest of a
  // message that does not fit is dropped.
  static constexpr size_t kMaxEarlyBytes = size_t(16) << 20;

  // conn, launcher, ui, audit: not owned, outlive this; ui and audit may be
  // null.
  SFopsConnProcess(svr::SConn* conn, score::UserHelper* launcher, io::MsgIpc* ui,
                   AuditCallback* audit);
  // Detaches the program's log lines and closes its channel.
  ~SFopsConnProcess() override;

  // One viewer message: true once it has been consumed whole, false when
  // more of it is still to come.
  bool relay(rdr::InStream& is);
  void startProgram();
  void launched(io::IoPtr io);
  void launchFailed(const plat::Exception& e);

  bool programConnected() const { return channel_.isAttached(); }
  bool launchInProgress() const { return launching_; }
  size_t earlyBytes() const { return earlyTotal_; }
  SFopsProxy& proxy() { return proxy_; }

  static plat::StringParameter& helperArgsParam();

 private:
  // score::UserHelperCallback
  void helperStarted(score::UserHelper* helper, io::IoPtr& io) override;
  // io::MsgIpc::Callback: the program has gone.
  void closed(io::MsgIpc* ipc) override;
  // "fopsNotification" and "fopsTransferComplete".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  bool bufferEarly(rdr::InStream& is);
  bool skipMessage(rdr::InStream& is);
  void flushEarly();
  // Writing to the program failed: as if its channel had closed.
  void programFailed(const plat::Exception& e);

  svr::SConn* conn_;                // not owned
  score::UserHelper* launcher_;     // not owned
  io::MsgIpc* ui_;                  // not owned; may be null
  AuditCallback* audit_;            // not owned; may be null
  io::MsgIpc channel_;
  SFopsProxy proxy_;
  // Whole viewer messages, each sent as a message of its own: the program
  // reads one fops message per channel message.
  std::vector<std::vector<uint8_t>> early_;
  size_t earlyTotal_ = 0;
  bool inEarlyMsg_ = false;  // early_.back() is still being read
  // The rest of the current viewer message is dropped: its start went to a
  // program that has gone, or did not fit the early bytes.
  bool dropping_ = false;
  bool launching_ = false;
};

}  // namespace fops
