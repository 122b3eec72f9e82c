#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ft/Extension.h"
#include "io/IoAcceptor.h"
#include "io/IoPtr.h"

namespace ft {

class ProxyConn;

// The share protocol on local proxy connections from the desktop user's UI
// program: one PDU per frame, no RFB handshake. That program is the user's
// own, so transfers are always allowed; its file requests never ask for
// compression, the bytes stay on this machine.
class ProxyExtension : public Extension, public io::IoAcceptor {
 public:
  ProxyExtension();
  // Closes every connection before the Extension part goes.
  ~ProxyExtension() override;

  // Extension
  const char* name() const override;
  bool transferAllowed(rfb::Connection& conn) override;
  bool wantsCompression(rfb::Connection& conn) override;

  // A new proxy connection over io, which it holds from now on.
  void accept(io::IoPtr io);
  // io::IoAcceptor
  void ioAccept(io::IoPtr io) override;

  // Shuts the connection's stream down (no flush, the handler not told)
  // and deletes it. Nothing for a connection that is not in the list.
  void closeConnection(ProxyConn* conn);
  void closeAll();
  size_t connectionCount() const { return conns_.size(); }

 private:
  std::vector<std::unique_ptr<ProxyConn>> conns_;
};

}  // namespace ft
