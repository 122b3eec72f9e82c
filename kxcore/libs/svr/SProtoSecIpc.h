#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/MsgIpc.h"
#include "plat/String.h"
#include "rdr/MemOutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/SProto.h"

namespace kxauth {
class SAuthFactoryMgr;
class SSession;
}  // namespace kxauth

namespace svr {

// Runs a connection's security phase in the root coprocess: stands in for
// the connection's protocol object, relays the viewer's bytes to the
// coprocess and its answers back, and on acceptance puts the real protocol
// object back, restored to the state the coprocess reached, with the
// session the coprocess authenticated.
//
// The relay never blocks the thread: while a reply is outstanding the
// connection's input is suspended, and the reply continues the phase when
// the channel delivers it. A connection whose phase the coprocess never
// ends runs into its authentication time-out.
class SProtoSecIpc : public rfb::SProto, public io::MsgIpc::Reader {
 public:
  // Makes the session object of an accepted user.
  class Callback {
   public:
    // A new session (owned by the caller) of the kind this process keeps
    // for a user the coprocess authenticated; the session form of the
    // verdict is then read into it.
    virtual kxauth::SSession* createSession(const char* userName) = 0;

   protected:
    ~Callback() = default;
  };

  // Viewer bytes of one relay step, and the returned protocol state.
  static constexpr int kMaxPending = 262144;

  // Sends "SecIpc" and takes the connection's protocol place. channel,
  // callback, auth: not owned, outlive this; auth may be null (no flows).
  SProtoSecIpc(io::MsgIpc& channel, Callback* callback, rfb::SConnection& conn,
               kxauth::SAuthFactoryMgr* auth);
  // Before a verdict: tells the coprocess to abandon the phase.
  ~SProtoSecIpc() override;

  // rfb::SProto: one relay step with what the viewer has sent.
  bool processMsg() override;
  // io::MsgIpc::Reader: one reply of the coprocess.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void attached(io::MsgIpc* ipc) override;
  void ipcDestroyed(io::MsgIpc* ipc) override;

  void authenticated() override;
  void writeFailure(const rfb::ConnClose& reason) override;
  bool setStateFn(Step step) override;
  bool readInitData() override;

  const char* channelName() const { return channelName_.str(); }
  int status() const { return status_; }

 private:
  enum class Awaiting { kNothing, kFirst, kVerdict };

  void writeSecIpc(kxauth::SAuthFactoryMgr* auth);
  void sendData();
  void handleReply(const uint8_t* body, size_t length);
  // Closes the connection with e, wrapped as "SProtoSecIpc: %s" unless it
  // is a connection close.
  void fail(const plat::Exception& e);
  void forwardToViewer(const uint8_t* data, size_t length);
  void accept(const uint8_t* body, size_t length);
  void refuse(const uint8_t* body, size_t length);

  Callback* callback;  // not owned
  std::unique_ptr<rfb::SProto> savedProto;
  plat::String channelName_;
  plat::String userName;
  rdr::MemOutStream pending{256, kMaxPending};
  int status_ = 0;
  rfb::ConnClose closeReason{"", "", rfb::ConnClose::kCodeSilent};
  // The reply being received.
  std::vector<uint8_t> reply;
  Awaiting awaiting = Awaiting::kNothing;
  bool firstStepSent = false;
};

}  // namespace svr
