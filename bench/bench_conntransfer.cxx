// A viewer's TCP connection on loopback to ServerInit (RFB 3.8, None) at a
// server core: handed over on the core's "ConnTransfer" socket (descriptor,
// marks, body, reply, then the handshake in the receiving core) against the
// yardstick in the same run, the same socket accepted by the core directly.
// The sender is the transfer mode's work without its process start.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "BenchViewer.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "agent/SDesktop.h"
#include "io/FdSelectManager.h"
#include "io/TcpIo.h"
#include "io/UnixIo.h"
#include "io/fdTransfer.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "plat/Configuration.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/ConnTransfer.h"
#include "svr/SServerRfb.h"

namespace {

struct StillDesktop : svrtest::StillDesktop {
  StillDesktop() : svrtest::StillDesktop(64, 48) {}
};

struct Host : score::ZelServerCore::Callback {
  void terminate() override {}
  int queryHost() override { return 0; }
};

struct Setup {
  Setup() {
    os::setAppInfo("zelbenchxfer", "Kovalt", "zelbenchxfer", nullptr, nullptr);
    plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1,
                                                         &kxauth::SSessionAnonFactory::instance());
    types->setSecTypes({1}, {}, {}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
    auto* f = new smisc::FeatureConnTransfer(&manager);
    f->setEnabled(true);
    core = std::make_unique<score::ZelServerCore>(&desktop, &host, 0, 0, false);
    core->startFeatures();
    core->configChanged();
    path = smisc::connTransferPath(false, 0, 0).str();
    // The body a sender writes for a fresh connection.
    struct Fresh : rfb::SConnection, rfb::SConnCallback {
      Fresh() : rfb::SConnection(this) {}
      void suspendMsgs(bool) override {}
    } fresh;
    rdr::MemOutStream os;
    os.writeU8(0);
    os.writeU32(0);
    os.writeU8(0);
    os.writeU32(0);
    fresh.serialize(os);
    os.writeU8(0);
    body.assign(static_cast<const char*>(os.data()), os.length());
  }
  ~Setup() {
    core.reset();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
    rmdir(os::getRuntimeDir(nullptr).str());
  }
  std::pair<int, int> tcpPair() {
    int accepted = -1;
    const int fd = listener.connect(&accepted);
    return {fd, accepted};
  }
  void transfer(int accepted) {
    os::UnixIo channel(path.c_str(), -1, false);
    io::fdTransferOut(channel, accepted);
    close(accepted);
    rdr::OutStream& out = channel.getOutStream();
    out.writeBytes("\xC0\xCC\x8F\xF2", 4);
    out.writeU32(uint32_t(body.size()));
    out.writeBytes(body.data(), int(body.size()));
    out.flush();
    // The reply: the marks and the status.
    int fd = channel.getFd();
    char reply[5];
    size_t got = 0;
    while (got < sizeof(reply)) {
      loop.processEvents(0);
      const ssize_t n = recv(fd, reply + got, sizeof(reply) - got, MSG_DONTWAIT);
      if (n > 0) got += size_t(n);
      if (n == 0) break;
    }
  }
  void handshake(int fd) {
    rfbtest::RfbTestClient c(fd, [this] {
      loop.processEvents(0);
      return true;
    });
    bench::loginWithNone(c);
  }
  void finish(int fd) {
    close(fd);
    while (core->getServer()->connectionCount() > 0)
      loop.processEvents(0);
  }

  io::FdSelectManager loop{true};
  score::ServerManager manager{0, 0};
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none;
  StillDesktop desktop;
  Host host;
  std::unique_ptr<score::ZelServerCore> core;
  std::string path, body;
  rfbtest::LoopbackListener listener;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_TransferToServerInit(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto [viewer, accepted] = s.tcpPair();
    s.transfer(accepted);
    s.handshake(viewer);
    s.finish(viewer);
  }
}
BENCHMARK(BM_TransferToServerInit)->Unit(benchmark::kMicrosecond);

// Yardstick: the same connection accepted by the core itself.
void BM_DirectToServerInit(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto [viewer, accepted] = s.tcpPair();
    s.core->getIoAcceptor()->ioAccept(io::IoPtr(new io::TcpIo(accepted, true, false, -1, -1)));
    s.handshake(viewer);
    s.finish(viewer);
  }
}
BENCHMARK(BM_DirectToServerInit)->Unit(benchmark::kMicrosecond);

}  // namespace
