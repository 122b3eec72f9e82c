// Fuzz harness: the receiving end of connection transfer, reached the way a
// sending process reaches it: a connection to the core's "ConnTransfer"
// socket, optionally a real TCP socket passed over it, then bytes.
//
// Byte 0 picks the form, the rest follows:
//   bit 0  pass a descriptor first (a TCP connection on loopback)
//   bit 1  write the request marks and the length of the rest before it
//   bit 2  with bit 0, the descriptor is a UDP socket connected on
//          loopback, as a sender of an association passes
// Nothing a sender writes may stop the process: the receiver answers or
// shuts the channel and carries on, and every read stays within the body.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "LoopbackListener.h"
#include "StillDesktop.h"
#include "agent/SDesktop.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/UdpDgram.h"
#include "io/UnixIo.h"
#include "io/fdTransfer.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/ConnTransfer.h"
#include "svr/SServerRfb.h"
#include "sysauth/UnixSession.h"

namespace {

struct StillDesktop : svrtest::StillDesktop {
  StillDesktop() : svrtest::StillDesktop(8, 8) {}
};

struct Host : score::ZelServerCore::Callback {
  void terminate() override {}
  int queryHost() override { return 0; }
};

struct Server {
  Server() {
    signal(SIGPIPE, SIG_IGN);
    // Received sessions log their start and end: not into the system log.
    sysauth::setSyslogAuthSink([](const char*) {});
    // A runtime folder of this process's own: runs beside it on the same
    // machine would otherwise share the channel's name.
    static const std::string component = "zelfuzzxfer" + std::to_string(getpid());
    os::setAppInfo("zelfuzzxfer", "Kovalt", component.c_str(), nullptr, nullptr);
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none =
        new rfbsec::SSecTypeNoneFactory(types.get(), 1, &kxauth::SSessionAnonFactory::instance());
    types->setSecTypes({1}, {}, {}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
    feature = new smisc::FeatureConnTransfer(&manager);
    feature->setEnabled(true);
    core = new score::ZelServerCore(&desktop, &host, 0, 0, false);
    core->startFeatures();
    core->configChanged();
    path = smisc::connTransferPath(false, 0, 0).str();
  }
  io::FdSelectManager loop{true};
  score::ServerManager manager{0, 0};
  rfbsec::SSecTypeNoneFactory* none;  // kept for the process
  smisc::FeatureConnTransfer* feature;
  StillDesktop desktop;
  Host host;
  score::ZelServerCore* core;  // kept for the process
  std::string path;
  rfbtest::LoopbackListener tcp;
  // The peer of the passed UDP sockets: what a moved association sends
  // goes here and is never read.
  io::UdpDgram udpPeer{io::IpInfo("127.0.0.1", 0), false};
};

// Removed at exit with its folder.
std::string gChannelPath;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = [] {
    auto* s = new Server;
    gChannelPath = s->path;
    atexit([] {
      unlink(gChannelPath.c_str());
      rmdir(os::getRuntimeDir(nullptr).str());
    });
    return s;
  }();
  if (size < 1 || size > 65536) return 0;
  std::string wire;
  if (data[0] & 2) {
    const uint32_t n = uint32_t(size - 1);
    wire = std::string("\xC0\xCC\x8F\xF2", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
      wire.push_back(char((n >> shift) & 0xff));
  }
  wire.append(reinterpret_cast<const char*>(data + 1), size - 1);

  int channel = -1;
  try {
    channel = os::UnixIo::connectUnix(server->path.c_str(), false, false);
  } catch (plat::Exception&) {
    return 0;
  }
  int viewer = -1, accepted = -1;
  if ((data[0] & 5) == 5) {
    accepted = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const io::IpInfo& peer = server->udpPeer.myInfo();
    if (accepted < 0 || connect(accepted, peer.sockAddr(), peer.length()) != 0) {
      if (accepted >= 0) close(accepted);
      close(channel);
      return 0;
    }
    server->loop.processEvents(0);
    try {
      io::fdTransferOut(channel, accepted);
    } catch (plat::Exception&) {
    }
    close(accepted);
  } else if (data[0] & 1) {
    try {
      viewer = server->tcp.connect(&accepted);
    } catch (std::runtime_error&) {
      close(channel);
      return 0;
    }
    // The listener hands the channel over in the loop.
    server->loop.processEvents(0);
    try {
      io::fdTransferOut(channel, accepted);
    } catch (plat::Exception&) {
    }
    close(accepted);
  }
  size_t done = 0;
  while (done < wire.size()) {
    ssize_t n = send(channel, wire.data() + done, wire.size() - done, MSG_DONTWAIT);
    if (n > 0) done += size_t(n);
    if (n < 0 && errno != EAGAIN) break;
    server->loop.processEvents(0);
  }
  shutdown(channel, SHUT_WR);
  char buf[4096];
  for (int i = 0; i < 30; i++) {
    server->loop.processEvents(0);
    ssize_t n = recv(channel, buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0) break;
  }
  close(channel);
  if (viewer >= 0) close(viewer);
  // Whatever the transfer made goes with its peer.
  for (int i = 0; i < 5; i++)
    server->loop.processEvents(0);
  server->core->getServer()->closeClients(rfb::ConnClose("done", "Fuzz", 3));
  for (int i = 0; i < 3; i++)
    server->loop.processEvents(0);
  // What moved associations sent their peer.
  while (server->udpPeer.receive().data) {
  }
  return 0;
}
