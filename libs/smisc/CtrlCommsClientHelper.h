#pragma once

// The client end of the control channel: connects, checks that the server
// runs as the expected user before any request, then carries one request
// and its reply. Blocking, with read time-outs.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "io/MsgIpc.h"
#include "plat/StrMap.h"
#include "smisc/CtrlProtocol.h"

namespace smisc {

// The instance numbers the control commands talk to (0 and 0 until set).
void setCtrlInstance(int first, int second);

class CtrlCommsClientHelper : private io::MsgIpc::Reader {
 public:
  // The server of this process's mode and instance numbers, run as root in
  // service mode, else as our effective uid. Connection failures raise
  // "Contacting Kovalt Server failed: %s".
  CtrlCommsClientHelper();
  // path: the socket; expectedUid: who must be listening there.
  CtrlCommsClientHelper(const char* path, uid_t expectedUid);
  ~CtrlCommsClientHelper() override;

  // Reads the next message, which must be name; "Timed out waiting for
  // response from Kovalt Server" (TimedOut) when none comes in time.
  void waitFor(const char* name);

  io::MsgIpc& channel() { return *channel_; }
  const plat::StrCaseMap& config() const { return config_; }
  const std::vector<ConnRecord>& connections() const { return connections_; }

 private:
  void open(const char* path);
  void checkPeer();
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  plat::StrCaseMap config_;
  std::vector<ConnRecord> connections_;
  std::unique_ptr<io::MsgIpc> channel_;
  uid_t expectedUid_;
  bool verified_ = false;
};

// The request writers; each ends its message with a flush.
void sendShowStatus(io::MsgIpc& ipc);
void sendShowStatusDialog(io::MsgIpc& ipc);
void sendReload(io::MsgIpc& ipc);
void sendStop(io::MsgIpc& ipc);
void sendDisconnClient(io::MsgIpc& ipc, const char* peer, const char* local);
// name null: every parameter.
void sendGetConfig(io::MsgIpc& ipc, const char* name);
void sendSetConfig(io::MsgIpc& ipc, const plat::StrCaseMap& config);
void sendGetConnections(io::MsgIpc& ipc);

// Asks the service control program to stop the service; true when it
// exited with status 0. Only the program beside the running one
// ("<dir>/zel/zelservice") or the fixed "/etc/zel/zelservice" is run, and
// only when its whole path is owned by root and not writable by others.
bool stopService();
// The same with the two places given.
bool stopServiceFrom(const char* besideProgram, const char* systemProgram);

}  // namespace smisc
