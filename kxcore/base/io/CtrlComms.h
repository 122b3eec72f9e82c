#pragma once

// The acceptor of local control connections: each accepted connection
// becomes a "CtrlComms" named-message channel on which every reader
// registered here is registered too. Control connections can change how a
// server that may run as root behaves, so only peers running as the
// server's own effective uid or as root are admitted, checked with the
// unix-domain socket's peer credentials; others are logged and closed.

#include <list>

#include "io/IoAcceptor.h"
#include "io/MsgIpc.h"
#include "plat/SharedPtr.h"
#include "plat/StrMap.h"

namespace io {

class CtrlComms : public IoAcceptor, private MsgIpc::Callback {
 public:
  CtrlComms();
  ~CtrlComms() override;

  void ioAccept(IoPtr io) override;

  // r: not owned. Registered here and on every open connection.
  void addReader(const char* name, MsgIpc::Reader* r);
  void removeReader(MsgIpc::Reader* r);
  void removeReaderName(const char* name);

  bool hasConnection(MsgIpc* ipc) const;
  int connectionCount() const { return int(connections.size()); }

 private:
  void closed(MsgIpc* ipc) override;

  plat::StrKeyMap<MsgIpc::Reader*> readers;  // readers not owned
  std::list<plat::SharedPtr<MsgIpc>> connections;
};

}  // namespace io
