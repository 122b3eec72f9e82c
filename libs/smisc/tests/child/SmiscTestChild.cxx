// The server program as far as the tests need it: the application identity
// they give, a mode, a feature manager for a display and screen with the
// connection-transfer and add-client features, and the command line.
//   SmiscTestChild APP PATHCOMPONENT DISPLAY SCREEN MODE ARG...
// With the argument "-udpSender" it is instead a daemon that accepts one
// association over UDP on loopback (its port on standard output), waits
// until minBytes of the viewer's data have arrived and hands the
// association to the display's server by connection transfer:
//   SmiscTestChild APP PATHCOMPONENT DISPLAY SCREEN MODE -udpSender minBytes
// With "-udpServer" it listens for UDP through the server's own listening
// module on loopback (its port on standard output), hands its first viewer
// to the server on the channel CHANNEL once minBytes of that viewer's data
// have arrived (then prints "transferred"), and goes on serving: the next
// viewer that sends "ping" gets "pong", and the process ends once that
// association has closed.
//   SmiscTestChild APP PATHCOMPONENT DISPLAY SCREEN MODE -udpServer minBytes CHANNEL

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../../score/tests/TestCore.h"

#include "io/FdSelectManager.h"
#include "io/IoHandler.h"
#include "io/IoAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/UnixIo.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/ScopeExit.h"
#include "plat/StringList.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "smisc/AddClient.h"
#include "smisc/ConnTransfer.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/FeatureIpListen.h"
#include "smisc/FeatureUdpListen.h"

namespace {

struct FirstIo : io::IoAcceptor {
  void ioAccept(io::IoPtr accepted) override {
    if (!io) io = std::move(accepted);
  }
  io::IoPtr io;
};

int udpSender(int display, int screen, uint32_t minBytes) {
  io::FdSelectManager loop(true);
  FirstIo acceptor;
  io::UdpListener listener(0, nullptr, true);
  listener.setListenAddresses("127.0.0.1");
  listener.setPeerReceiverFactory(
      [](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool, io::IoAcceptor* to,
         std::shared_ptr<void>&) {
        return std::unique_ptr<io::PacketAcceptor>(new io::SctpListener(sw, 0, to));
      });
  listener.setAcceptor(&acceptor);
  // A port that was free a moment ago; another one if it is taken again.
  for (int i = 0; i < 20 && listener.socketCount() == 0; i++) {
    const int port = io::UdpDgram(io::IpInfo("127.0.0.1", 0), false).myInfo().getPort();
    listener.setPort(port);
  }
  if (listener.socketCount() == 0) return 4;
  printf("%d\n", listener.socketAddress(0).getPort());
  fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto waitFor = [&](auto done) {
    while (!done()) {
      loop.processEvents(20);
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  };
  if (!waitFor([&] { return acceptor.io != nullptr; })) return 5;
  auto* association = static_cast<io::SctpIo*>(acceptor.io.get());
  // Never read here: what arrived shrinks the window.
  if (!waitFor([&] {
        return io::SctpInStream::kInitialWindow - association->inStream().receiveWindow() >=
               minBytes;
      }))
    return 6;
  const plat::String path = smisc::connTransferPath(false, display, screen);
  io::IoPtr channel(new os::UnixIo(path.str(), -1, false));
  const rfb::ConnClose reason = smisc::transferConnection(loop, std::move(channel),
                                                          acceptor.io.release(), false, geteuid());
  // The old association, shut down (silently once moved), finishes in the
  // loop.
  waitFor([] { return io::SctpIo::liveCount() == 0; });
  if (reason.code() != 0 || strcmp(reason.type(), "ConnTransfer") != 0) {
    fprintf(stderr, "%s\n", reason.message());
    return 1;
  }
  return 0;
}

// A core of its own whose RFB server is the acceptor above.
class UdpCore : public score_test::TestCore {
 public:
  explicit UdpCore(io::FdSelectManager& loop) : score_test::TestCore(loop) {}
  io::IoAcceptor* getIoAcceptor() override { return &acceptor; }
  int getDisplayNumber() override { return 0; }
  int getScreenNumber() override { return 0; }

  struct All : io::IoAcceptor {
    void ioAccept(io::IoPtr accepted) override { ios.push_back(std::move(accepted)); }
    std::vector<io::IoPtr> ios;
  } acceptor;
};

// Answers "ping" with "pong", then ends the association.
struct Pong : io::IoHandler {
  void readable(io::Io* io) override {
    try {
      char buf[4];
      got.assign(static_cast<const char*>(io->getInStream().readBytes(buf, 4)), 4);
      io->getOutStream().writeBytes("pong", 4);
      io->getOutStream().flush();
      io->shutdown(true, true);
    } catch (rdr::BlockException&) {
    }
  }
  void shutdownComplete(io::Io*) override { closed = true; }
  std::string got;
  bool closed = false;
};

int udpServer(uint32_t minBytes, const char* channelPath) {
  io::FdSelectManager loop(true);
  // Outlives the manager, whose features drop their modules from it.
  UdpCore core(loop);
  score::ServerManager manager(0, 0);
  auto* ip = new smisc::FeatureIpListen(&manager);
  auto* udp = new smisc::FeatureUdpListen(&manager, ip);
  ip->setEnabled(true);
  udp->setEnabled(true);
  manager.initFeatures();
  plat::Configuration* config = plat::Configuration::global();
  config->setParam("localhost", "1", plat::kPriorityPreference);
  config->setParam("IpListenProtocols", "UDP", plat::kPriorityPreference);
  manager.coreStarted(&core, true);
  plat::ScopeExit stop([&] { manager.coreStarted(&core, false); });
  auto* module = dynamic_cast<smisc::SModuleUdpListen*>(udp->findModule(&core));
  if (!module) return 4;
  // A port that was free a moment ago; another one if it is taken again.
  for (int i = 0; i < 20 && module->listener()->socketCount() == 0; i++) {
    const int port = io::UdpDgram(io::IpInfo("127.0.0.1", 0), false).myInfo().getPort();
    config->setParam("RfbPort", std::to_string(port).c_str(), plat::kPriorityPreference);
    core.configChanged();
  }
  if (module->listener()->socketCount() == 0) return 4;
  printf("%d\n", module->listener()->socketAddress(0).getPort());
  fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto waitFor = [&](auto done) {
    while (!done()) {
      loop.processEvents(20);
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  };
  std::vector<io::IoPtr>& ios = core.acceptor.ios;
  if (!waitFor([&] { return !ios.empty(); })) return 5;
  auto* association = dynamic_cast<io::SctpIo*>(ios[0].get());
  if (!association) return 5;
  // Never read here: what arrived shrinks the window.
  if (!waitFor([&] {
        return io::SctpInStream::kInitialWindow - association->inStream().receiveWindow() >=
               minBytes;
      }))
    return 6;
  io::IoPtr channel(new os::UnixIo(channelPath, -1, false));
  const rfb::ConnClose reason =
      smisc::transferConnection(loop, std::move(channel), ios[0].release(), false, geteuid());
  if (reason.code() != 0 || strcmp(reason.type(), "ConnTransfer") != 0) {
    fprintf(stderr, "%s\n", reason.message());
    return 1;
  }
  printf("transferred\n");
  fflush(stdout);
  // The next viewer is served here, on the same listening socket.
  if (!waitFor([&] { return ios.size() > 1; })) return 7;
  Pong pong;
  // Deletes itself once shut down.
  ios[1].release()->setHandler(&pong);
  if (!waitFor([&] { return pong.closed; })) return 8;
  if (pong.got != "ping") return 9;
  waitFor([] { return io::SctpIo::liveCount() == 0; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: %s APP PATHCOMPONENT DISPLAY SCREEN MODE ARG...\n", argv[0]);
    return 2;
  }
  os::setAppInfo(argv[1], "Kovalt", argv[2], nullptr, nullptr);
  loc::Localize::attach(plat::StringList());
  score::setMode(atoi(argv[5]));
  try {
    if (strcmp(argv[6], "-udpSender") == 0 && argc > 7)
      return udpSender(atoi(argv[3]), atoi(argv[4]), uint32_t(atoi(argv[7])));
    if (strcmp(argv[6], "-udpServer") == 0 && argc > 8)
      return udpServer(uint32_t(atoi(argv[7])), argv[8]);
    score::ServerManager manager(atoi(argv[3]), atoi(argv[4]));
    smisc::setCtrlInstance(atoi(argv[3]), atoi(argv[4]));
    auto* transfer = new smisc::FeatureConnTransfer(&manager);
    transfer->setEnabled(true);
    auto* addClient = new smisc::FeatureAddClient(&manager);
    addClient->setEnabled(true);
    manager.processCommandLine(argv + 6, nullptr);
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 1;
  }
  // No argument ended the process.
  return 3;
}
