#pragma once

// Handing an accepted connection, with its socket and what was already read
// from it, to the running server of the same display over the local
// channel "ConnTransfer":
//   sender: the socket (one 'W' byte with the descriptor attached), then
//     C0 CC 8F F2, u32 body length (at most 1048576) and the body: u8 quit,
//     u32 type (0: stream socket, 1: association over a UDP socket connected
//     to its peer), the Io's transfer state or the association's saved
//     state, the connection's state, u8 has-session and the session's
//     transfer form;
//   receiver: C8 FE 2A CE and u8 1, or u8 0 and the error as string8.
// The receiver takes a transfer only from a peer running as root or as
// the server's own effective uid: the body decides the protocol state
// and whether the server stops, so nobody else may send one.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "io/IpInfo.h"
#include "plat/String.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace io {
class FdIo;
class FdSelectManager;
class IpFilter;
}
namespace os {
class NamedPipeListener;
}
namespace plat {
class BoolParameter;
}
namespace rdr {
class InStream;
class OutStream;
}
namespace rfb {
class ConnClose;
class SConnection;
}

namespace smisc {

// AllowConnTransferRfb.
plat::BoolParameter& allowConnTransferParam();

// The channel of the display's server: service mode uses the service's
// runtime directory.
plat::String connTransferPath(bool serviceMode, int displayNumber, int screenNumber);

// The request body that follows the descriptor: the quit byte, type 0, the
// Io's transfer state, the connection's state and its session when it
// holds one with permissions (the receiver reads it as a system account's
// session, cut down to its own permission list).
void writeTransferBody(rdr::OutStream& os, bool quit, io::FdIo& io, rfb::SConnection& conn);
// Passes io's socket over channel and writes the whole request for it: a
// stream socket's own descriptor with type 0, or for an association
// (io::SctpIo) a new UDP socket bound like the one its peer reached and
// connected to that peer, with type 1 and the association's saved state.
// The association is marked as gone to another process before anything
// else can reach it, so that it neither acknowledges nor resends what is
// now the receiver's. Raises "Cannot transfer this type of connection" for
// any other Io.
void sendTransferRequest(io::Io& channel, bool quit, io::Io& io, rfb::SConnection& conn);
// The sending side of the transfer mode for io, which has not begun its
// protocol: checks that the channel's server runs as serverUid, sends io
// (owned from now on) and runs loop until the receiver answered or 10 s
// passed. The reason the connection ended with: "Transfer succeeded" of
// type "ConnTransfer" and code 0 on success.
rfb::ConnClose transferConnection(io::FdSelectManager& loop, io::IoPtr channel, io::Io* io,
                                  bool quit, uid_t serverUid);
// The receiver took the connection: its session's end is logged as handed
// over.
void markTransferredOut(rfb::SConnection& conn);

class ConnTransferIn : private io::IoHandler {
 public:
  static constexpr uint32_t kMaxBody = 1048576;

  class Callback {
   public:
    // The client connection the server made for io (owned by the callee
    // from now on), or null.
    virtual rfb::SConnection* newConnection(ConnTransferIn* transfer, io::Io* io,
                                            const char* peerAddress) = 0;
    virtual void transferDone(ConnTransferIn* transfer, bool quit) = 0;
    virtual void transferGone(ConnTransferIn* transfer) = 0;

   protected:
    ~Callback() = default;
  };

  // channel: owned; callback: not owned, cleared with dropCallback.
  ConnTransferIn(io::Io* channel, Callback* callback);
  // Shuts the channel down and closes a descriptor still held.
  ~ConnTransferIn() override;

  void dropCallback() { callback_ = nullptr; }
  // The peer of the received socket, once the body is being processed.
  const io::IpInfo& peerInfo() const { return peer_; }
  // Shuts the channel down; the object goes once that completes.
  void abort();

 private:
  using Step = bool (ConnTransferIn::*)();

  void readable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;

  bool receiveFd();
  bool readBody();
  bool processBody();
  // The association of a type-1 body on the received UDP socket.
  io::Io* receiveAssociation(rdr::InStream& body);
  void reply(bool ok, const char* error);

  io::Io* channel_;     // owned until shut down
  Callback* callback_;  // not owned
  int fd_ = -1;
  bool ownsFd_ = true;
  io::IpInfo peer_;
  Step step_;
  bool headerRead_ = false;
  uint32_t length_ = 0;
  std::string body_;
  bool shuttingDown_ = false;
};

class SModuleConnTransfer : public score::SModule,
                            private io::IoAcceptor,
                            private ConnTransferIn::Callback {
 public:
  explicit SModuleConnTransfer(score::SModuleMgr* core);
  ~SModuleConnTransfer() override;

  // IpClientAddresses and AllowConnTransferRfb.
  void configChanged(score::SModuleMgr* core) override;
  // The last client left: stops the core when a transfer asked for it.
  void desktopStarted(bool started, score::SModuleMgr* core) override;

  const os::NamedPipeListener* listener() const { return listener_.get(); }
  bool quitOnClose() const { return quitOnClose_; }

 private:
  void ioAccept(io::IoPtr io) override;
  rfb::SConnection* newConnection(ConnTransferIn* transfer, io::Io* io,
                                  const char* peerAddress) override;
  void transferDone(ConnTransferIn* transfer, bool quit) override;
  void transferGone(ConnTransferIn* transfer) override;

  std::unique_ptr<os::NamedPipeListener> listener_;
  std::unique_ptr<io::IpFilter> filter_;
  plat::String filterText_;
  std::set<ConnTransferIn*> transfers_;  // each deletes itself
  bool quitOnClose_ = false;
};

// "ConnTransfer": an argument beginning with "-connTransfer" runs the
// transfer mode on the connection given as standard input and ends the
// process (status 0 once the server took the connection). "=quit" in the
// argument asks the server to stop after its last client leaves.
class FeatureConnTransfer : public score::SFeature {
 public:
  explicit FeatureConnTransfer(score::SFeatureManager* manager);
  bool processArg(score::ArgCursor& cursor) override;
  // No usage text names the transfer mode.
  void printCommandUsage(FILE* out, bool all) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  // The transfer mode of processArg; raises the failure's reason.
  [[noreturn]] static void transferMode(const char* arg, int displayNumber, int screenNumber);
};

}  // namespace smisc
