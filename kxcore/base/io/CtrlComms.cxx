#include "io/CtrlComms.h"

#include <sys/socket.h>
#include <unistd.h>

#include "io/FdIo.h"
#include "io/Io.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("CtrlComms");

// The uid of the process at the other end of a unix-domain socket, or -1
// when the connection is not one.
long peerUid(Io* io) {
  auto* fdIo = dynamic_cast<FdIo*>(io);
  if (!fdIo || fdIo->getFd() < 0) return -1;
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fdIo->getFd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || len != sizeof(cred))
    return -1;
  return long(cred.uid);
}

}  // namespace

CtrlComms::CtrlComms() = default;

CtrlComms::~CtrlComms() {
  connections.clear();
  readers.clear();
}

void CtrlComms::ioAccept(IoPtr io) {
  long uid = peerUid(io.get());
  if (uid < 0) {
    vlog.error("Refusing control connection %s: peer credentials unavailable", io->displayName());
    return;
  }
  if (uid != long(geteuid()) && uid != 0) {
    vlog.error("Refusing control connection %s from uid %ld", io->displayName(), uid);
    return;
  }
  vlog.status("connected: %s", io->displayName());
  plat::SharedPtr<MsgIpc> ipc;
  try {
    ipc.reset(new MsgIpc(this, "CtrlComms", false, true));
    ipc->setReplyBadMsg(true);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
    return;
  }
  try {
    ipc->ioAccept(std::move(io));
    connections.push_back(ipc);
    for (auto& entry : readers)
      ipc->addReader(entry.first.get(), entry.second);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
    // The channel owns the connection now; closing it shuts it down.
    MsgIpc* raw = ipc.get();
    connections.remove_if([raw](const plat::SharedPtr<MsgIpc>& c) { return c.get() == raw; });
    ipc->close(false);
  }
}

void CtrlComms::addReader(const char* name, MsgIpc::Reader* r) {
  auto it = readers.find(name);
  if (it != readers.end()) {
    it->second = r;
  } else {
    readers.emplace(plat::String(name), r);
  }
  for (auto& ipc : connections)
    ipc->addReader(name, r);
}

void CtrlComms::removeReader(MsgIpc::Reader* r) {
  for (auto it = readers.begin(); it != readers.end();) {
    if (it->second == r) {
      it = readers.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& ipc : connections)
    ipc->removeReader(r);
}

void CtrlComms::removeReaderName(const char* name) {
  auto it = readers.find(name);
  if (it != readers.end()) readers.erase(it);
  for (auto& ipc : connections)
    ipc->removeReaderName(name);
}

bool CtrlComms::hasConnection(MsgIpc* ipc) const {
  for (auto& c : connections)
    if (c.get() == ipc) return true;
  return false;
}

void CtrlComms::closed(MsgIpc* ipc) {
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (it->get() == ipc) {
      // Deletes the channel unless someone else holds it.
      connections.erase(it);
      return;
    }
  }
}

}  // namespace io
