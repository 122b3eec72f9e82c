#pragma once

#include <memory>

#include "io/IoHandler.h"
#include "plat/DeleteGuard.h"
#include "rdr/InStreamV4.h"
#include "rfb/Connection.h"

namespace ft {

class ProxyExtension;
class ProxyMsgWriter;

// One local proxy connection: the share protocol of the "FileTransfer"
// extension straight on a stream, one PDU per frame, without an RFB
// handshake. The extension is active from the start and counts as enabled
// by the peer.
class ProxyConn : public rfb::Connection, private io::IoHandler {
 public:
  // ext: not owned; outlives the connection. io: held by the connection
  // until it shuts it down.
  ProxyConn(ProxyExtension* ext, io::IoPtr io);
  // Drops the writer before the extensions go, so that disabling them
  // writes nothing.
  ~ProxyConn() override;

  // rfb::Connection
  rfb::MsgWriter* writer() override;
  void suspendMsgs(bool suspend) override;
  // Shuts the stream down instead of throwing, so that a failure met while
  // serving another connection stays with this one.
  void close(const rfb::ConnClose& reason) override;

  // The stream without a flush, the handler not told; nothing once done.
  void shutdownStream();
  bool closing() const { return closing_; }

 private:
  enum class Step { kHeader, kPdu, kEnd };

  // io::IoHandler
  void readable(io::Io* io) override;
  void writable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;

  // Shuts the stream down telling the handler; closing follows from
  // shutdownComplete.
  void fail(const plat::Exception& e);

  ProxyExtension* ext_;  // not owned
  Step step_ = Step::kHeader;
  rdr::InStreamV4 in_;
  std::unique_ptr<ProxyMsgWriter> writer_;
  bool closing_ = false;
  // Tells a caller up the stack that the connection was deleted.
  plat::DeleteGuard deleteGuard_;
};

}  // namespace ft
