// A viewer's TCP connection on loopback to ServerInit (RFB 3.8, None) at a
// server core: handed over on the core's "ConnTransfer" socket (descriptor,
// marks, body, reply, then the handshake in the receiving core) against the
// yardstick in the same run, the same socket accepted by the core directly.
// The sender is the transfer mode's work without its process start.
// The same for a viewer's association over UDP on loopback, accepted by a
// UDP listener of this process: moved (a socket of its own for the peer,
// the saved state, the association rebuilt in the core) against the same
// association accepted by the core directly.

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
#include "io/IoConnected.h"
#include "io/PortDgramSwitch.h"
#include "io/TcpIo.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/UnixIo.h"
#include "io/fdTransfer.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "plat/Configuration.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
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

// A server core and its event loop inside the benchmark's own thread. Nothing on the server's side
// moves unless someone calls loop.processEvents(), which is why every wait in this code is a loop
// that pumps it. The core holds pointers to manager, desktop and host, so they are declared before
// it and outlive it.
struct Setup {
  Setup() {
    os::setAppInfo("zelbenchxfer", "Kovalt", "zelbenchxfer", nullptr, nullptr);
    plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1,
                                                         &kxauth::SSessionAnonFactory::instance());
    // 1 is the number of the None security type in RFB, the same one the factory above is made
    // with.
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
    // The body is the same for every transfer, so it is built once, outside the timing: ten bytes
    // of zero fields (1 + 4 + 1 + 4), the serialized connection, and one more zero byte. The marks
    // and the length are not part of it; transfer() writes them in front.
    rdr::MemOutStream os;
    os.writeU8(0);
    os.writeU32(0);
    os.writeU8(0);
    os.writeU32(0);
    fresh.serialize(os);
    os.writeU8(0);
    // The length has to be given: the body starts with a zero byte, and taken as a C string it
    // would be empty.
    body.assign(static_cast<const char*>(os.data()), os.length());
  }
  // The core goes first, while the loop still exists, and a few rounds of the loop let work that
  // it left behind run out. rmdir() removes only an empty directory, so it comes last.
  ~Setup() {
    core.reset();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
    rmdir(os::getRuntimeDir(nullptr).str());
  }
  // Returns the viewer's descriptor first and the server's second. The caller owns both:
  // transfer() or the core takes the second, finish() closes the first.
  std::pair<int, int> tcpPair() {
    int accepted = -1;
    const int fd = listener.connect(&accepted);
    return {fd, accepted};
  }
  void transfer(int accepted) {
    os::UnixIo channel(path.c_str(), -1, false);
    io::fdTransferOut(channel, accepted);
    // The descriptor passed over the channel refers to the same socket, so closing this copy does
    // not end the connection.
    close(accepted);
    rdr::OutStream& out = channel.getOutStream();
    out.writeBytes("\xC0\xCC\x8F\xF2", 4);
    out.writeU32(uint32_t(body.size()));
    out.writeBytes(body.data(), int(body.size()));
    out.flush();
    // The reply: the marks and the status.
    int fd = channel.getFd();
    // Four bytes of marks and one of status.
    char reply[5];
    size_t got = 0;
    while (got < sizeof(reply)) {
      loop.processEvents(0);
      // The core that answers runs in this same thread, so a blocking recv() would wait for ever.
      // Without data it returns -1 and the loop is pumped again; 0 means that the core closed the
      // channel, which ends the wait.
      const ssize_t n = recv(fd, reply + got, sizeof(reply) - got, MSG_DONTWAIT);
      if (n > 0) got += size_t(n);
      if (n == 0) break;
    }
  }
  void handshake(int fd) {
    // The client's wait callback drives the server's loop, since both ends share the thread.
    rfbtest::RfbTestClient c(fd, [this] {
      loop.processEvents(0);
      return true;
    });
    bench::loginWithNone(c);
  }
  // Waits until the core has dropped the connection, so that the next iteration starts with none.
  // This teardown is inside the timing, for the transfer and the yardstick alike.
  void finish(int fd) {
    close(fd);
    while (core->getServer()->connectionCount() > 0)
      loop.processEvents(0);
  }

  // Declared first and so destroyed last, after everything that may be registered with it.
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

// A connection on which nothing has happened yet; its state is what a transfer sends for a viewer
// that is still at the start of the handshake.
struct Fresh : rfb::SConnection, rfb::SConnCallback {
  Fresh() : rfb::SConnection(this) {}
  void suspendMsgs(bool) override {}
};

// The viewer's end of an association: sends RFB 3.8 with None at once and
// collects the server's bytes up to ServerInit.
struct AssociationViewer : io::IoHandler, io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr connected) override {
    io = std::move(connected);
    io->setHandler(this);
    rdr::OutStream& out = io->getOutStream();
    // Twelve bytes of version, then the choice of security type 1 (None) and a ClientInit with the
    // shared flag set, 14 in all. They go out without waiting for the server's side of the
    // exchange.
    out.writeBytes("RFB 003.008\n\1\1", 14);
    out.flush();
  }
  void connectFailed(io::IoConnector*, const plat::Exception&) override { failed = true; }
  void readable(io::Io* from) override {
    rdr::InStream& in = from->getInStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        got.append(reinterpret_cast<const char*>(in.getPtr()), size_t(n));
        in.advance(n);
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (plat::Exception&) {
      failed = true;
    }
  }
  void writable(io::Io*) override {}
  void shutdownComplete(io::Io*) override { closed = true; }
  // Version, security types, result and ServerInit with its name.
  bool atServerInit() const {
    auto u8 = [&](size_t i) { return size_t(uint8_t(got[i])); };
    if (got.size() < 13) return false;
    // The server's bytes are 12 of version, the count of security types at index 12, the types,
    // and 4 of result. With one type, ServerInit starts at 13 + 1 + 4 = 18.
    const size_t init = 13 + u8(12) + 4;
    if (got.size() < init + 24) return false;
    // The last four of ServerInit's 24 fixed bytes hold the name's length, highest byte first.
    // With init at 18 and a name of 4 bytes, 46 bytes are needed. u8 goes through uint8_t so that
    // bytes from 128 up do not turn negative.
    const size_t name = u8(init + 20) << 24 | u8(init + 21) << 16 | u8(init + 22) << 8 | u8(init + 23);
    return got.size() >= init + 24 + name;
  }
  io::IoPtr io;
  std::string got;
  bool failed = false, closed = false;
};

// The UDP side, sharing the core and loop of setup(). It is itself the listener's acceptor, so an
// accepted association stops here and the benchmark decides how it reaches the core: by transfer()
// or directly.
struct UdpSetup : io::IoAcceptor {
  // Calling setup() here completes that static before this one, so it is destroyed after it and
  // the loop outlives the listener.
  UdpSetup() : s(setup()), listener(0, nullptr, true) {
    listener.setListenAddresses("127.0.0.1");
    listener.setPeerReceiverFactory(
        [](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool, io::IoAcceptor* to,
           std::shared_ptr<void>&) {
          return std::unique_ptr<io::PacketAcceptor>(new io::SctpListener(sw, 0, to));
        });
    // Binding to port 0 lets the system choose a free port. The temporary socket is gone at the
    // end of the statement, and the listener gets the number.
    const int port = io::UdpDgram(io::IpInfo("127.0.0.1", 0), false).myInfo().getPort();
    listener.setPort(port);
    listener.setAcceptor(this);
  }
  void ioAccept(io::IoPtr io) override { accepted = std::move(io); }
  void pump() { s.loop.processEvents(0); }
  // The viewer's association and the accepted end.
  io::Io* connect(AssociationViewer& viewer) {
    auto* udp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    plat::SharedPtr<io::Dgram> udpPtr(udp);
    udp->connect(listener.socketAddress(0), nullptr);
    plat::SharedPtr<io::PortDgramSwitch> sw(new io::PortDgramSwitch(udpPtr, nullptr));
    io::SctpConnector connector(sw, 5000, io::SctpListener::kDefaultPort);
    connector.start(&viewer);
    while ((!viewer.io || !accepted) && !viewer.failed)
      pump();
    return accepted.release();
  }
  void transfer(io::Io* old) {
    os::UnixIo channel(s.path.c_str(), -1, false);
    Fresh fresh;
    smisc::sendTransferRequest(channel, false, *old, fresh);
    int fd = channel.getFd();
    char reply[5];
    size_t got = 0;
    while (got < sizeof(reply)) {
      pump();
      const ssize_t n = recv(fd, reply + got, sizeof(reply) - got, MSG_DONTWAIT);
      if (n > 0) got += size_t(n);
      if (n == 0) break;
    }
    // The old end is given up only after the wait for the reply, so it stays in place while the
    // core takes the association over.
    old->shutdown(false, false);
  }
  void handshake(AssociationViewer& viewer) {
    while (!viewer.atServerInit() && !viewer.failed)
      pump();
  }
  void finish(AssociationViewer& viewer) {
    viewer.io.release()->shutdown(true, true);
    // Three things have to end: the viewer's side, the core's connection, and every SctpIo in the
    // process, which includes the old end of a transfer. Anything left over would be paid for by
    // the next iteration.
    while (!viewer.closed || s.core->getServer()->connectionCount() > 0 ||
           io::SctpIo::liveCount() > 0)
      pump();
  }

  Setup& s;
  io::UdpListener listener;
  io::IoPtr accepted;
};

UdpSetup& udpSetup() {
  static UdpSetup u;
  return u;
}

void BM_AssociationTransferToServerInit(benchmark::State& state) {
  UdpSetup& u = udpSetup();
  for (auto _ : state) {
    // Has to live until finish() returns, because its Io calls back into it as handler.
    AssociationViewer viewer;
    io::Io* old = u.connect(viewer);
    u.transfer(old);
    u.handshake(viewer);
    u.finish(viewer);
  }
}
BENCHMARK(BM_AssociationTransferToServerInit)->Unit(benchmark::kMicrosecond);

// Yardstick: the same association accepted by the core itself.
void BM_AssociationDirectToServerInit(benchmark::State& state) {
  UdpSetup& u = udpSetup();
  for (auto _ : state) {
    AssociationViewer viewer;
    io::Io* accepted = u.connect(viewer);
    // The core's acceptor takes over the pointer that connect() released.
    u.s.core->getIoAcceptor()->ioAccept(io::IoPtr(accepted));
    u.handshake(viewer);
    u.finish(viewer);
  }
}
BENCHMARK(BM_AssociationDirectToServerInit)->Unit(benchmark::kMicrosecond);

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
