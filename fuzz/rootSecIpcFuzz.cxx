// Fuzz harness: the root coprocess's security handler fed by its client.
// The handler reads one end of a socket pair; the harness writes the
// requests at the other and takes whatever comes back.
//
// Records: u8 kind (0: a "SecIpc" body; 1: a message under the name
// "SecIpcF"; 2: under "SecIpcG"; 3: "GetPublicKey"), u16 length, the body.
// Nothing a client sends may stop the process: a bad phase ends alone.

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "RfbTestClient.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/AppInfo.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/RootCoprocessSec.h"
#include "svr/ZelAuthVerifiers.h"

namespace {

void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
}

// The key file below a folder of the harness's own, never the home; no
// request makes a key, so the folder stays empty and goes at exit.
struct PrivateBase {
  PrivateBase() {
    if (mkdtemp(dir)) os::setUserBaseDir(dir);
    rfb::registerEncoders();
  }
  ~PrivateBase() { rmdir(dir); }
  char dir[32] = "/tmp/zel-fuzz-rootsec-XXXXXX";
};

void privateBase() {
  static PrivateBase base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static io::FdSelectManager loop(true);
  fuzz::serverSettings();
  privateBase();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int peer = fds[1];
  {
    io::MsgIpc channel(nullptr, "RootCoprocess");
    svr::RootCoprocessSec sec(&channel, long(getuid()));
    rfbsec::SSecTypeNoneFactory none(&sec.secTypes(), 1, &kxauth::SSessionAnonFactory::instance());
    rfbsec::SSecTypeZelAuthFactory classic(&sec.secTypes(), 2,
                                           &svr::SSecTypeZelAuthBackend::instance());
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    size_t at = 0;
    while (at + 3 <= size) {
      const uint8_t kind = data[at] & 3;
      const size_t len = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
      const std::string body(reinterpret_cast<const char*>(data + at + 3), len);
      at += 3 + len;
      static const char* const kNames[] = {"SecIpc", "SecIpcF", "SecIpcG", "GetPublicKey"};
      const std::string msg =
          rfbtest::Bytes::framed(rfbtest::Bytes().str8(kNames[kind]).raw(body).s);
      fuzz::writeAll(peer, reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
      for (int i = 0; i < 3; i++)
        loop.processEvents(0);
      drain(peer);
      if (!channel.isAttached()) break;
    }
  }
  close(peer);
  for (int i = 0; i < 3; i++)
    loop.processEvents(0);
  return 0;
}
