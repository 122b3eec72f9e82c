// Fuzz harness: root-coprocess replies into the relayed security phase of
// a server connection. The server's channel runs over a socket pair whose
// other end plays the coprocess; the viewer is in memory.
//
// Byte 0: bit 0 the viewer's version (3.8 or 4.1), bit 1 a second
// connection whose phase stays local ("skipAuth"). Then records: u8 flags
// (bit 0: under another name than the connection's, bit 1: viewer bytes
// follow the reply, bit 2: close the channel after this record), u16
// length, the reply body. Nothing the coprocess sends may stop the
// process; every failure must close that connection only.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MemIo.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "agent/SDesktop.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IoHandler.h"
#include "io/MsgIpc.h"
#include "kxauth/SSessionWithPerms.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "svr/QueryConnHandler.h"
#include "svr/SConn.h"
#include "svr/SProtoSecIpc.h"
#include "svr/SServerRfb.h"

namespace {

struct FuzzDesktop : svrtest::StillDesktop {
  FuzzDesktop() : StillDesktop(32, 16) {}
};

struct Handler : svr::SecPhaseHandler, svr::SProtoSecIpc::Callback {
  void startSecurityPhase(svr::SConn& conn) override {
    if (conn.getIo() && conn.getIo()->getFlags().count(plat::String("skipAuth"))) return;
    names.emplace_back((new svr::SProtoSecIpc(*channel, this, conn, nullptr))->channelName());
  }
  kxauth::SSession* createSession(const char*) override {
    auto* s = new kxauth::SSessionWithPerms();
    s->texts.emplace_back("Root");
    return s;
  }
  io::MsgIpc* channel = nullptr;
  std::vector<std::string> names;
};

// One named message in the channel's framing.
std::string namedMessage(const std::string& name, const std::string& body) {
  return rfbtest::Bytes::framed(rfbtest::Bytes().str8(name).raw(body).s);
}

void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static io::FdSelectManager loop(true);
  fuzz::serverSettings();
  if (size < 1) return 0;
  const bool v4 = data[0] & 1;
  const bool second = data[0] & 2;
  size_t at = 1;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int peer = fds[1];
  FuzzDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  rfbsec::SSecTypeNoneFactory none(&mgr, 1, &kxauth::SSessionAnonFactory::instance());
  mgr.setSecTypes({1}, {plat::String("None")}, {1}, {plat::String("None")});
  std::unique_ptr<rfbtest::MemIo> io(new rfbtest::MemIo), other;
  {
    io::MsgIpc channel(nullptr, "root");
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    Handler handler;
    handler.channel = &channel;
    svr::SServerRfb server("fuzz", &desktop, &mgr, nullptr, nullptr);
    server.setSecPhaseHandler(&handler);
    server.ioAccept(io::IoPtr(io.get()));
    io->feed(v4 ? "RFB 004.001\n" : "RFB 003.008\n");
    if (io->handler) io->handler->readable(io.get());
    if (second) {
      other.reset(new rfbtest::MemIo);
      other->addFlag("skipAuth");
      server.ioAccept(io::IoPtr(other.get()));
      other->feed("RFB 003.008\n");
      if (other->handler) other->handler->readable(other.get());
    }
    const std::string name = handler.names.empty() ? "SecIpc0" : handler.names[0];
    while (at + 3 <= size) {
      const uint8_t flags = data[at];
      const size_t len = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
      const std::string body(reinterpret_cast<const char*>(data + at + 3), len);
      at += 3 + len;
      const std::string msg = namedMessage(flags & 1 ? "SecIpcOther" : name, body);
      if (write(peer, msg.data(), msg.size()) < 0) break;
      for (int i = 0; i < 3; i++)
        loop.processEvents(0);
      drain(peer);
      if (flags & 2) {
        io->feed("\1\1\1");
        if (io->handler && !io->shutDown) io->handler->readable(io.get());
      }
      io->discard();
      if (flags & 4) {
        channel.close(true);
        break;
      }
    }
  }
  close(peer);
  for (int i = 0; i < 3; i++)
    loop.processEvents(0);
  return 0;
}
