// Debian's libusrsctp as the peer (tests/usrsctp/UsrsctpPeer.cxx): a
// standard SCTP stack with parameters in its INIT and INIT ACK, over UDP on
// loopback, dropping a share of the datagrams each way. It connects to a
// real UDP listener whose peers get an io::SctpListener, and our connector
// reaches its listener; 1 MB is echoed either way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "LossyDgram.h"
#include "ScopedParam.h"
#include "SctpAssociation.h"
#include "Skip.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpListener.h"
#include "io/sctp/SctpShutdownAnswer.h"

namespace {

using namespace sctptest;

constexpr uint64_t kEchoBytes = 1 << 20;

const char* peerProgram() {
  return ZEL_USRSCTP_PEER;
}
bool havePeer() {
  return *peerProgram() && access(peerProgram(), X_OK) == 0;
}
const std::vector<std::pair<std::string, std::string>> kPeerEnv;

// Echoes what it reads and ends its side after the peer's end.
class Echo : public io::IoHandler {
 public:
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    rdr::OutStream& out = io->getOutStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        out.writeBytes(in.getPtr(), n);
        in.advance(n);
        in.setCheckpoint();
        out.flush();
        echoed += uint64_t(n);
      }
    } catch (rdr::BlockException&) {
    } catch (rdr::EndOfStream&) {
      io->shutdown(true, true);
    } catch (plat::Exception& e) {
      errors.push_back(e.message());
      io->shutdown(false, true);
    }
  }
  void shutdownComplete(io::Io* io) override {
    complete = true;
    if (const plat::Exception* e = static_cast<io::SctpIo*>(io)->storedError())
      errors.push_back(e->message());
  }
  uint64_t echoed = 0;
  bool complete = false;
  std::vector<std::string> errors;
};

struct EchoAcceptor : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override {
    echoes.push_back(std::make_unique<Echo>());
    io.release()->setHandler(echoes.back().get());  // deletes itself once shut down
  }
  std::vector<std::unique_ptr<Echo>> echoes;
};

// A UDP listener on loopback whose peers each get a transport listener.
struct Server {
  io::FdSelectManager mgr{true};
  EchoAcceptor acceptor;
  io::UdpListener listener{0, nullptr, false};
  Server() {
    listener.setPeerReceiverFactory([](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool,
                                       io::IoAcceptor* acc, std::shared_ptr<void>& shared) {
      return std::make_unique<io::SctpListener>(sw, 9899, acc, io::SctpListener::shareOf(shared));
    });
    listener.setListenAddresses("127.0.0.1");
    int port;
    {
      io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
      port = probe.myInfo().getPort();
    }
    listener.setPort(port);
    listener.setAcceptor(&acceptor);
  }
  int port() { return listener.socketAddress(0).getPort(); }
  // Runs the loop until the program has ended (or limit); its status.
  int run(zeltest::ClientProcess& peer, int limitSeconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!peer.poll()) {
      mgr.processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(limitSeconds)) return -1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (io::SctpIo::liveCount() > 0 && std::chrono::steady_clock::now() < end)
      mgr.processEvents(10);
    return peer.status();
  }
};

const int kLosses[] = {0, 5};

// At a loss rate the closing handshake itself can lose SHUTDOWN or its ACK
// often enough for the shutdown guard (3 s at most) to end it with an
// ABORT after every byte was acknowledged: the designed end of a close
// that cannot finish, with nothing lost. peerAbort: what the program then
// says, or null where that end is not allowed.
bool closedByTheGuard(int loss, const std::string& error, const std::string& peerOut,
                      const char* peerAbort) {
  return loss > 0 && peerAbort && error == "Shutdown timed out" &&
         peerOut.find(peerAbort) != std::string::npos;
}

TEST(SctpUsrsctpPeer, UsrsctpConnectsAndHasItsBytesEchoed) {
  if (!havePeer()) ZEL_SKIP_MISSING() << "libusrsctp-dev (scripts/install-deps.sh installs it)";
  for (int loss : kLosses) {
    SCOPED_TRACE("loss " + std::to_string(loss) + "%");
    Server server;
    zeltest::ClientProcess peer({peerProgram(), "connect", std::to_string(server.port()),
                                 std::to_string(loss), std::to_string(kEchoBytes)},
                                kPeerEnv);
    const int status = server.run(peer, 240);
    ASSERT_EQ(server.acceptor.echoes.size(), 1u) << peer.out();
    const Echo& echo = *server.acceptor.echoes[0];
    EXPECT_EQ(echo.echoed, kEchoBytes);
    EXPECT_TRUE(echo.complete);
    EXPECT_EQ(io::SctpIo::liveCount(), 0u);
    // The program checks every byte of the echo before its end.
    const std::string error = echo.errors.empty() ? "" : echo.errors[0];
    // Or the program had all of it and ended before our guard gave up.
    const std::string echoed = "ok echoed " + std::to_string(kEchoBytes);
    if (closedByTheGuard(loss, error, peer.out(), "FAIL aborted at the end") ||
        closedByTheGuard(loss, error, peer.out(), echoed.c_str()))
      continue;
    EXPECT_EQ(status, 0) << peer.out();
    EXPECT_NE(peer.out().find("ok echoed " + std::to_string(kEchoBytes)), std::string::npos)
        << peer.out();
    EXPECT_EQ(error, "");
  }
}

struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { error = e.message(); }
  io::IoPtr io;
  std::string error;
};

// Our connector's association with the program listening in peer (once it
// has printed its port), or null with the reason in *error. lossy: when
// given, receives the link under our socket (losing nothing by itself).
io::Io* connectTo(io::FdSelectManager& mgr, zeltest::ClientProcess& peer, std::string* error,
                  zeltest::LossyDgram** lossy = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  while (peer.out().find('\n') == std::string::npos && !peer.exited() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    usleep(10000);
  int port = 0;
  if (sscanf(peer.out().c_str(), "port %d", &port) != 1) {
    *error = "no port: " + peer.out();
    return nullptr;
  }
  auto* udp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  plat::SharedPtr<io::Dgram> udpPtr(udp);
  udp->connect(io::IpInfo("127.0.0.1", port), nullptr);
  if (lossy) {
    *lossy = new zeltest::LossyDgram(udpPtr, 0, 0);
    udpPtr = plat::SharedPtr<io::Dgram>(*lossy);
  }
  plat::SharedPtr<io::PortDgramSwitch> sw(new io::PortDgramSwitch(udpPtr, nullptr));
  zeltest::ScopedParam logging("_SctpLogging", "2");
  TraceCapture trace;
  Outcome outcome;
  {
    io::SctpConnector connector(sw, 9899, 9899);
    connector.start(&outcome);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!outcome.io && outcome.error.empty() && std::chrono::steady_clock::now() < until)
      mgr.processEvents(10);
  }
  if (!outcome.io) {
    // What the program said after its port, and how it ended, if it did.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!peer.poll() && std::chrono::steady_clock::now() < end)
      usleep(10000);
    *error = "not connected: " + outcome.error + "\n" + peer.out() +
             (peer.status() >= 0 ? "(exit status " + std::to_string(peer.status()) + ")\n" : "") +
             trace.all();
  }
  return outcome.io.release();
}

// Our user shuts the association down; both ends finish without an error,
// and the program says peerSays (or, see closedByTheGuard, peerAbort).
void endCleanly(io::FdSelectManager& mgr, zeltest::ClientProcess& peer, io::Io* client,
                PatternPeer& cp, const std::string& peerSays, int loss = 0,
                const char* peerAbort = nullptr) {
  client->shutdown(true, true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((!cp.complete || !peer.poll()) && std::chrono::steady_clock::now() < end)
    mgr.processEvents(10);
  EXPECT_TRUE(cp.complete);
  if (closedByTheGuard(loss, cp.error, peer.out(), peerAbort) ||
      (peerAbort && closedByTheGuard(loss, cp.error, peer.out(), peerSays.c_str())))
    return;
  EXPECT_EQ(cp.error, "");
  EXPECT_EQ(peer.status(), 0) << peer.out();
  EXPECT_NE(peer.out().find(peerSays), std::string::npos) << peer.out();
}

TEST(SctpUsrsctpPeer, OurConnectorReachesUsrsctpAndHasItsBytesEchoed) {
  if (!havePeer()) ZEL_SKIP_MISSING() << "libusrsctp-dev (scripts/install-deps.sh installs it)";
  for (int loss : kLosses) {
    SCOPED_TRACE("loss " + std::to_string(loss) + "%");
    io::FdSelectManager mgr(true);
    zeltest::ClientProcess peer({peerProgram(), "listen", std::to_string(loss)}, kPeerEnv);
    std::string error;
    io::Io* client = connectTo(mgr, peer, &error);
    ASSERT_TRUE(client) << error;
    PatternPeer cp(kEchoBytes);
    client->setHandler(&cp);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (cp.received < kEchoBytes && !cp.complete && std::chrono::steady_clock::now() < until)
      mgr.processEvents(10);
    EXPECT_EQ(cp.received, kEchoBytes) << peer.out();
    EXPECT_FALSE(cp.corrupt);
    endCleanly(mgr, peer, client, cp, "ok echoed " + std::to_string(kEchoBytes), loss,
               ("FAIL aborted after " + std::to_string(kEchoBytes) + " bytes").c_str());
  }
}

// Our last SHUTDOWN COMPLETE is lost (the first one, exactly): usrsctp
// sends its SHUTDOWN ACK again to an association that has ended here, what
// the association left on our socket answers it, and usrsctp ends cleanly.
TEST(SctpUsrsctpPeer, ALostLastShutdownCompleteIsAnsweredAfterTheEnd) {
  if (!havePeer()) ZEL_SKIP_MISSING() << "libusrsctp-dev (scripts/install-deps.sh installs it)";
  io::FdSelectManager mgr(true);
  zeltest::ClientProcess peer({peerProgram(), "listen", "0"}, kPeerEnv);
  std::string error;
  zeltest::LossyDgram* lossy = nullptr;
  io::Io* client = connectTo(mgr, peer, &error, &lossy);
  ASSERT_TRUE(client) << error;
  struct Completes {
    int sent = 0;
    int reflected = 0;
  } completes;
  lossy->link().setDrop([&completes](const unsigned char* b, int n) {
    if (n != 16 || b[12] != io::kSctpShutdownComplete) return false;
    completes.reflected += b[13] & 1;
    return ++completes.sent == 1;
  });
  constexpr uint64_t kBytes = 64 << 10;
  PatternPeer cp(kBytes);
  client->setHandler(&cp);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (cp.received < kBytes && !cp.complete && std::chrono::steady_clock::now() < until)
    mgr.processEvents(10);
  EXPECT_EQ(cp.received, kBytes) << peer.out();
  endCleanly(mgr, peer, client, cp, "ok echoed " + std::to_string(kBytes));
  EXPECT_EQ(completes.sent, 2);
  EXPECT_EQ(completes.reflected, 1);
  EXPECT_EQ(lossy->link().lost(), 1);
}

// usrsctp ends its side as soon as our first bytes arrive and reads on.
// What we had written by then, most of it not yet sent, still reaches it
// before the end; the end is clean at both sides.
TEST(SctpUsrsctpPeer, WhatWasWrittenWhenThePeerEndsItsSideStillArrives) {
  if (!havePeer()) ZEL_SKIP_MISSING() << "libusrsctp-dev (scripts/install-deps.sh installs it)";
  // Taken by the send stream at once, and far more than its first window.
  constexpr uint64_t kBytes = 256 << 10;
  for (int loss : kLosses) {
    SCOPED_TRACE("loss " + std::to_string(loss) + "%");
    io::FdSelectManager mgr(true);
    zeltest::ClientProcess peer({peerProgram(), "drain", std::to_string(loss)}, kPeerEnv);
    std::string error;
    io::Io* client = connectTo(mgr, peer, &error);
    ASSERT_TRUE(client) << error;
    PatternPeer cp(kBytes);
    client->setHandler(&cp);
    // The peer's end of data, which the reader meets.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (cp.readError.empty() && !cp.complete && std::chrono::steady_clock::now() < until)
      mgr.processEvents(10);
    EXPECT_EQ(cp.written, kBytes);
    EXPECT_EQ(cp.writeError, "");
    EXPECT_NE(cp.readError, "") << peer.out();
    endCleanly(mgr, peer, client, cp, "ok read " + std::to_string(kBytes));
  }
}

TEST(SctpUsrsctpPeer, UnorderedDataEndsTheAssociationWithAReason) {
  if (!havePeer()) ZEL_SKIP_MISSING() << "libusrsctp-dev (scripts/install-deps.sh installs it)";
  Server server;
  zeltest::ClientProcess peer(
      {peerProgram(), "connect", std::to_string(server.port()), "0", "0", "unordered"}, kPeerEnv);
  EXPECT_EQ(server.run(peer, 60), 0) << peer.out();
  EXPECT_NE(peer.out().find("ok aborted: 13:Unordered DATA is not supported"), std::string::npos)
      << peer.out();
  ASSERT_EQ(server.acceptor.echoes.size(), 1u) << peer.out();
  const Echo& echo = *server.acceptor.echoes[0];
  EXPECT_TRUE(echo.complete);
  ASSERT_FALSE(echo.errors.empty());
  EXPECT_EQ(echo.errors.back(), "Unordered DATA is not supported");
  EXPECT_EQ(echo.echoed, 0u);
}

}  // namespace
