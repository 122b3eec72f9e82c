// The server program as far as the tests need it: the application identity
// they give, a mode, a feature manager for a display and screen with the
// connection-transfer and add-client features, and the command line.
//   SmiscTestChild APP PATHCOMPONENT DISPLAY SCREEN MODE ARG...
// With the argument "-udpSender" it is instead a daemon that accepts one
// association over UDP on loopback (its port on standard output), waits
// until minBytes of the viewer's data have arrived and hands the
// association to the display's server by connection transfer:
//   SmiscTestChild APP PATHCOMPONENT DISPLAY SCREEN MODE -udpSender minBytes

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/UnixIo.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/StringList.h"
#include "rfb/ConnClose.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "smisc/AddClient.h"
#include "smisc/ConnTransfer.h"
#include "smisc/CtrlCommsClientHelper.h"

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
