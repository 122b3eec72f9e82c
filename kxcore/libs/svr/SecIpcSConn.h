#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/Io.h"
#include "io/MsgIpc.h"
#include "kxauth/SAuthFlows.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"
#include "rfb/SecNums.h"

namespace svr {

class RootCoprocessSec;

// One connection's security phase in the root coprocess, fed the viewer's
// bytes over the channel under the connection's own name and answering
// with the bytes for the viewer, then the outcome. Owns itself: it goes
// after the outcome, after an abandon, or with its owner.
class SecIpcSConn : public rfb::SConnection,
                    public rfb::SConnCallback,
                    public io::MsgIpc::Reader {
 public:
  // Each direction holds at most this much at a time.
  static constexpr int kStreamBytes = 1048576;

  // The phase of one "SecIpc" body, started: its opening bytes are sent at
  // once. owner, channel: not owned; outlive this. Failures of the body
  // leave nothing behind.
  static void start(RootCoprocessSec& owner, io::MsgIpc& channel, const std::string& body);

  ~SecIpcSConn() override;

  // One message under the channel name.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void ipcDestroyed(io::MsgIpc* ipc) override;

  // rfb::Connection
  void suspendMsgs(bool suspend) override;
  const io::IoFlags& ioProperties() override { return flags_; }
  void dropIoProperties(const char* prefix) override { io::dropIoFlags(flags_, prefix); }
  bool handleTimeout(plat::Timer* timer) override;

  // rfb::SConnCallback: the managers of the owner; the decision is the
  // server's, so an authenticated phase stops at querying.
  bool queryConnect(rfb::SConnection& conn) override;
  rfb::SSecTypeFactoryMgr* securityTypeFactory() override;
  rfb::SCipherFactoryMgr* cipherFactory(rfb::SConnection& conn) override;
  kxauth::SAuthProtoFactory* authProtoFactory(rfb::SConnection& conn) override;

  const char* channelName() const { return name_.c_str(); }
  // What the phase holds: its body's bytes (an upper bound of what it kept
  // of them), and the most input queued at once (the pipe keeps its
  // buffers), the message being received and the output.
  size_t heldBytes();

 private:
  SecIpcSConn(RootCoprocessSec& owner, io::MsgIpc& channel);
  void readSecIpc(const std::string& body);
  // The connection's lists in the shared managers, before every step.
  void applyPolicy();
  // Runs the phase as far as the input goes, then answers unless a step
  // waits to be resumed; true when the connection is finished.
  bool advance();
  void reply();
  void closeWith(const plat::Exception& e);

  RootCoprocessSec& owner_;  // not owned; outlives this
  std::string name_;
  io::IoFlags flags_;
  std::vector<uint32_t> types_, skipAuthTypes_;
  std::vector<plat::String> typeNames_, skipAuthTypeNames_;
  rfb::SecNums suites_;
  kxauth::SAuthFlows flows_, skipAuthFlows_;
  rdr::MemIoStream input_{nullptr, kStreamBytes};
  rdr::MemOutStream output_{256, kStreamBytes};
  std::string partial_;  // the message being received
  size_t bodyBytes_ = 0;
  size_t inputHighWater_ = 0;
  // A step resumed from outside goes on from the event loop, once its
  // caller has returned.
  plat::Timer resumeTimer_{this};
  bool suspended_ = false;
  bool advancing_ = false;
};

}  // namespace svr
