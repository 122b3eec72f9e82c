// The cloud connection against a test viewer in another process: the ICE
// road on loopback with the datagram transport's association on top, a
// large stream both ways checked byte for byte, clean, through a seeded
// lossy link on both ends and through the kernel dropping packets (nft in a
// private network namespace); the data relay road through Debian's
// tinyproxy to the relay stand-in.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../../kxcore/base/http/tests/ClientTestUtil.h"
#include "ChildRun.h"
#include "DataRelayStandIn.h"
#include "HostedServiceTestSupport.h"
#include "LossyLink.h"
#include "LoopbackOffers.h"
#include "LossyNet.h"
#include "PatternPump.h"
#include "ScopedEnv.h"
#include "Skip.h"
#include "TinyproxyServer.h"
#include "hosted/DataRelayConnector.h"
#include "http/ProxyConfig.h"
#include "io/proxy/ProxyFetcherConnector.h"
#include "UdpIceSender.h"
#include "hosted/Bed.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedIo.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/OfferManager.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/TcpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace {

using hosted::HostedIo;
using hosted::testing::runUntil;
using zeltest::UdpIceRemote;

// Gives the main loop of the calling process. The bare calls right after a fork fetch it before
// that process sets up its end of the connection.
io::FdSelectManager& loop() {
  return io::FdSelectManager::mainInstance();
}

// The length comes from the string's size, not from a terminating zero, so bytes of value zero
// would be kept.
plat::MBuf<unsigned char> bytesOf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

using Pump = hostedtest::PatternPump;

// The product's manager goes through the configured proxy; this one
// through the one in the environment when asked.
class LoopbackOffers : public hostedtest::LoopbackOffers {
 public:
  // viaProxy has to be set before openDataRelay, and http_proxy must be in the environment by then
  // too. With the flag off the base class makes its usual connector.
  std::unique_ptr<io::IoConnector> makeRelayConnector(const char* host, int port) override {
    if (viaProxy) return http::makeProxyConnector(nullptr, host, port);
    return hostedtest::LoopbackOffers::makeRelayConnector(host, port);
  }
  bool viaProxy = false;
};

using Outcome = hostedtest::HostedIoOutcome;
using OfferData = hostedtest::OfferDataRequest;

using Viewer = hostedtest::IceViewerEnd;

// Both processes know this secret from the program itself, since the viewer is a fork. The
// server's secret is made at run time and has to travel over the pipe.
const char kViewerSecret[] = "viewer secret 16";
// Each end sends the pattern of its own seed and checks what arrives against the other's, so the
// two Pump constructors take the seeds in opposite order. Two different seeds also keep an end
// from accepting its own bytes echoed back.
constexpr uint64_t kServerSeed = 0x5e7e5e7e;
constexpr uint64_t kViewerSeed = 0x71e3e71e;

// A pipe may take part of the data, so the loop goes on from where write stopped. Zero bytes
// succeed without touching the descriptor. An error ends it with false, an interrupted call
// included.
bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = write(fd, c, n);
    if (w <= 0) return false;
    c += w;
    n -= size_t(w);
  }
  return true;
}

// Blocks until n bytes are there. A read of 0 means that every write end is closed, so a peer that
// died gives false instead of an endless wait. That holds because each process closes the pipe
// ends it doesn't use.
bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}

// The viewer process: tells its port, learns the server's port and secret,
// runs the checks, and pumps its pattern while checking the server's.
int viewerMain(int toServer, int fromServer, int lossPercent, uint64_t bytes, int limitMs) {
  loop();
  Viewer v;
  // A seed other than the plain kSeed keeps the two ends from dropping datagrams in the same
  // pattern.
  zeltest::LossyLink link(lossPercent, 0, zeltest::LossyLink::kSeed + 1);
  if (lossPercent > 0) v.sender->setLoss(&link);
  v.sender->journal = false;
  // The exchange has a fixed order that runCase mirrors: viewer port up, then server port, secret
  // length and secret down. A change on one side alone would misread the bytes or leave both
  // waiting. Return codes 10 to 16 become the exit status and tell the parent which step failed.
  const uint16_t myPort = uint16_t(v.sender->port());
  if (!writeAll(toServer, &myPort, sizeof myPort)) return 10;
  uint16_t serverPort = 0;
  uint32_t secretLength = 0;
  if (!readAll(fromServer, &serverPort, sizeof serverPort)) return 11;
  // The length is bounded before it sizes the buffer.
  if (!readAll(fromServer, &secretLength, sizeof secretLength) || secretLength > 4096) return 12;
  std::vector<unsigned char> secret(secretLength);
  if (!readAll(fromServer, secret.data(), secretLength)) return 13;
  v.ice->startPairs({v.senderShare},
                    {plat::SharedPtr<hosted::IceRemote>(
                        new UdpIceRemote(io::IpInfo("127.0.0.1", serverPort)))},
                    bytesOf(kViewerSecret),
                    plat::MBuf<unsigned char>(secret.data(), int(secretLength)));
  // The wait ends on an association or on a reason for failure. The second test of v.io then
  // catches both the failure and a timeout.
  if (!runUntil([&] { return v.io || !v.why.empty(); }, 30000) || !v.io) {
    fprintf(stderr, "viewer: no association: %s\n", v.why.c_str());
    return 14;
  }
  Pump pump(kViewerSeed, kServerSeed, bytes);
  v.io->setHandler(&pump);
  // The condition does the sending as well: runUntil evaluates it again and again, and feed gets
  // its turn each time. A pump error also ends the wait with true, so the error is tested once
  // more below.
  const bool done = runUntil(
      [&] {
        pump.feed(v.io);
        return pump.done() || !pump.error.empty();
      },
      limitMs);
  fprintf(stderr, "viewer: sent %llu received %llu sum %016llx first bad %lld %s\n",
          (unsigned long long)pump.sent, (unsigned long long)pump.received,
          (unsigned long long)pump.sum, (long long)pump.firstBad, pump.error.c_str());
  // Waits for the server to have it all before going.
  // It keeps turning the loop: the last of its bytes may still be queued.
  bool bye = false;
  runUntil(
      [&] {
        // A zero timeout keeps poll from stopping the loop. A closed pipe also makes it return 1,
        // so a server that has gone ends this wait too.
        pollfd p{fromServer, POLLIN, 0};
        bye = poll(&p, 1, 0) == 1;
        return bye;
      },
      limitMs);
  // The server sends its byte even after failed expectations, so 15 means it never got that far,
  // while 16 means the viewer's own checks failed.
  if (!bye) return 15;
  if (!done || pump.firstBad >= 0 || !pump.error.empty()) return 16;
  v.io->shutdown(false, false);
  // Gives the association time to close before the process exits. The result is ignored, so a slow
  // close is no failure.
  runUntil([] { return io::SctpIo::liveCount() == 0; }, 5000);
  return 0;
}

struct Case {
  const char* name;
  int lossPercent;  // seeded, of what each end sends
  uint64_t bytes;
  // Of every packet on loopback, by the kernel: both processes run in one
  // private network namespace whose input drops the share at random
  // (unseeded), the checks, the association's data and its
  // acknowledgements alike.
  int kernelLossPercent = 0;
};

void runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  const int limitMs = 240000;
  // down carries server to viewer and up the reverse; index 0 is the reading end, index 1 the
  // writing end.
  int down[2], up[2];
  ASSERT_EQ(pipe(down), 0);
  ASSERT_EQ(pipe(up), 0);
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the viewer kept its copy of down[1], its reads would never see the pipe end when the
    // server goes away.
    close(down[1]);
    close(up[0]);
    // _exit keeps the child from returning into the test framework and from running the parent's
    // exit handlers.
    _exit(viewerMain(up[1], down[0], c.lossPercent, c.bytes, limitMs));
  }
  close(down[0]);
  close(up[1]);
  // A failed ASSERT returns from the function early; this destructor then closes the pipes and
  // kills and reaps the viewer. Status -1 stands for "not reaped yet": the waitpid loop further
  // down overwrites it, after which the pid is left alone.
  struct Reap {
    pid_t pid;
    int status = -1;
    int fds[2];
    ~Reap() {
      close(fds[0]);
      close(fds[1]);
      if (pid > 0 && status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  } reap{child, -1, {down[1], up[0]}};

  loop();
  plat::SharedPtr<LoopbackOffers> offers(new LoopbackOffers());
  Outcome outcome;
  OfferData offerData;
  HostedIo* io = new HostedIo(plat::SharedPtr<hosted::HostedConfig>(), &outcome, &offerData,
                              plat::SharedPtr<hosted::HostedClients>(),
                              plat::SharedPtr<hosted::HostedDiscovery>(),
                              plat::SharedPtr<hosted::OfferManager>(offers), "zel-server", nullptr,
                              1, 1);
  // The order matters: requestAppData fills offerData.receiver and makeOffer fills offers->last,
  // both used below. Link and journal are set on the sender before gather starts its work.
  io->requestAppData();
  ASSERT_TRUE(offerData.receiver);
  io->makeOffer();
  ASSERT_TRUE(offers->last);
  zeltest::LossyLink link(c.lossPercent, 0);
  // Without seeded loss the link is not attached, so the loss figures printed later don't show
  // what the kernel dropped.
  if (c.lossPercent > 0) offers->last->sender_->setLoss(&link);
  offers->last->sender_->journal = false;
  offers->last->gather();
  offerData.receiver->applicationData(bytesOf("server app data"));

  uint16_t viewerPort = 0;
  ASSERT_TRUE(readAll(up[0], &viewerPort, sizeof viewerPort));
  const uint16_t serverPort = uint16_t(offers->last->sender_->port());
  const uint32_t secretLength = uint32_t(io->localSecret().length());
  ASSERT_TRUE(writeAll(down[1], &serverPort, sizeof serverPort));
  ASSERT_TRUE(writeAll(down[1], &secretLength, sizeof secretLength));
  ASSERT_TRUE(writeAll(down[1], io->localSecret().data(), secretLength));

  io->setPeer("viewer-principal", "Viewer One");
  io->acceptOffer(hostedtest::viewerOffer(bytesOf(kViewerSecret), 2, viewerPort),
                  bytesOf("viewer app data"));
  // An outcome may also be a failure, so the error is checked next.
  ASSERT_TRUE(runUntil([&] { return outcome.outcomes > 0; }, 30000));
  ASSERT_EQ(outcome.error, "");
  EXPECT_NE(std::string(io->pathTo().get()).find("127.0.0.2"), std::string::npos)
      << io->pathTo().get();

  Pump pump(kServerSeed, kViewerSeed, c.bytes);
  io->setHandler(&pump);
  const auto start = std::chrono::steady_clock::now();
  const bool done = runUntil(
      [&] {
        pump.feed(io);
        return pump.done() || !pump.error.empty();
      },
      limitMs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%s: %llu bytes each way in %.1f s; lost here %d of %d\n", c.name,
         (unsigned long long)c.bytes, seconds, link.lost(), link.passed() + link.lost());
  // From here to the child's exit status the checks are EXPECTs, so that after a failure the
  // viewer still gets its byte and reports its own result.
  EXPECT_TRUE(done) << pump.received << " of " << c.bytes;
  EXPECT_EQ(pump.error, "");
  EXPECT_EQ(pump.received, c.bytes);
  EXPECT_EQ(pump.firstBad, -1) << "first wrong byte at " << pump.firstBad;
  // The viewer waits on this before it checks and leaves.
  const char bye = 1;
  EXPECT_TRUE(writeAll(down[1], &bye, 1));
  // A blocking waitpid would stop this end's loop while the viewer may still need the server to
  // answer its last data and its shutdown.
  while (waitpid(child, &reap.status, WNOHANG) == 0)
    loop().processEvents(10);
  EXPECT_TRUE(WIFEXITED(reap.status)) << reap.status;
  EXPECT_EQ(WEXITSTATUS(reap.status), 0) << "the viewer found a fault (see its log)";
  io->setHandler(&pump);
  io->shutdown(false, true);
  // The pump is a local that io calls as its handler, so the loop runs until the completion has
  // arrived, and it must arrive once.
  EXPECT_TRUE(runUntil([&] { return pump.completes == 1; }, 20000));
  runUntil([] { return io::SctpIo::liveCount() == 0; }, 10000);
}

constexpr uint64_t kMiB = 1024 * 1024;

// The viewer process of the relay road: learns the relay's port, joins the
// session straight, and pumps as on the ICE road.
int relayViewerMain(int toServer, int fromServer, uint64_t bytes, int limitMs) {
  // The server starts the relay after the fork, so this read is also the wait for the relay. If
  // the server leaves early, its pipe end closes and the viewer returns 11.
  loop();
  uint16_t relayPort = 0;
  if (!readAll(fromServer, &relayPort, sizeof relayPort)) return 11;
  hostedtest::RelayViewerEnd rv;
  // The session name and secret must match those given to addSession and relayAction in the test.
  hosted::DataRelayConnector viewer(std::make_unique<io::TcpConnector>("127.0.0.1", relayPort),
                                    bytesOf("s1"), bytesOf("relay secret"));
  viewer.start(&rv);
  if (!runUntil([&] { return rv.io || !rv.why.empty(); }, 30000) || !rv.io) {
    fprintf(stderr, "viewer: no relay: %s\n", rv.why.c_str());
    return 14;
  }
  const char up = 1;
  if (!writeAll(toServer, &up, 1)) return 10;
  Pump pump(kViewerSeed, kServerSeed, bytes);
  rv.io->setHandler(&pump);
  bool bye = false;
  // Unlike on the ICE road, one loop both pumps and waits for the server's byte, so a finished
  // pump does not end it. Everything is judged afterwards under the single code 16.
  runUntil(
      [&] {
        pump.feed(rv.io.get());
        pollfd p{fromServer, POLLIN, 0};
        bye = poll(&p, 1, 0) == 1;
        return bye;
      },
      limitMs);
  fprintf(stderr, "viewer: sent %llu received %llu first bad %lld %s\n",
          (unsigned long long)pump.sent, (unsigned long long)pump.received,
          (long long)pump.firstBad, pump.error.c_str());
  if (!bye || !pump.done() || pump.firstBad >= 0 || !pump.error.empty()) return 16;
  rv.io.reset();
  return 0;
}

TEST(HostedIoFork, TheDataRelayRoadThroughTinyproxyCarriesAStreamBothWays) {
  const uint64_t bytes = 64 * kMiB;
  const int limitMs = 120000;
  int down[2], up[2];
  ASSERT_EQ(pipe(down), 0);
  ASSERT_EQ(pipe(up), 0);
  fflush(nullptr);
  // The fork comes before the proxy, the relay and http_proxy are set up, so the viewer inherits
  // none of them.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(down[1]);
    close(up[0]);
    _exit(relayViewerMain(up[1], down[0], bytes, limitMs));
  }
  close(down[0]);
  close(up[1]);
  // Works as in runCase, and also ends the waiting viewer when the test is left because tinyproxy
  // did not start.
  struct Reap {
    pid_t pid;
    int status = -1;
    int fds[2];
    ~Reap() {
      close(fds[0]);
      close(fds[1]);
      if (pid > 0 && status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  } reap{child, -1, {down[1], up[0]}};

  loop();
  // Has to come before proxyEnv, which puts the one wanted setting into the cleaned environment.
  // Destruction runs in reverse order.
  http_test::CleanProxyEnv env;
  http_test::TinyproxyServer proxy;
  if (!proxy.start()) ZEL_SKIP_MISSING() << proxy.why();
  zeltest::ScopedEnv proxyEnv("http_proxy", ("http://" + proxy.endpoint()).c_str());
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s1", "relay secret");

  plat::SharedPtr<LoopbackOffers> offers(new LoopbackOffers());
  offers->viaProxy = true;
  Outcome outcome;
  OfferData offerData;
  HostedIo* io = new HostedIo(plat::SharedPtr<hosted::HostedConfig>(), &outcome, &offerData,
                              plat::SharedPtr<hosted::HostedClients>(),
                              plat::SharedPtr<hosted::HostedDiscovery>(),
                              plat::SharedPtr<hosted::OfferManager>(offers), "zel-server", nullptr,
                              4, 4);
  io->setPeer("viewer-principal", "Viewer");
  io->openDataRelay(hostedtest::relayAction(relay.port(), "s1", "relay secret"), bytesOf("peer"));
  const uint16_t relayPort = uint16_t(relay.port());
  // Sent before the wait for the outcome, since the viewer can't join the session until it knows
  // the port.
  ASSERT_TRUE(writeAll(down[1], &relayPort, sizeof relayPort));
  ASSERT_TRUE(runUntil([&] { return outcome.outcomes > 0; }, 30000));
  ASSERT_EQ(outcome.error, "") << proxy.log();
  EXPECT_EQ(io->connectionKind(), 4);
  // A straight connection to the relay would carry the stream just as well; the proxy's log is
  // what shows the tunnel was used.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();

  Pump pump(kServerSeed, kViewerSeed, bytes);
  io->setHandler(&pump);
  const auto start = std::chrono::steady_clock::now();
  const bool done = runUntil(
      [&] {
        pump.feed(io);
        return pump.done() || !pump.error.empty();
      },
      limitMs);
  printf("relay through tinyproxy: %llu bytes each way in %.1f s\n", (unsigned long long)bytes,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_TRUE(done) << pump.received << " of " << bytes;
  EXPECT_EQ(pump.error, "");
  EXPECT_EQ(pump.received, bytes);
  EXPECT_EQ(pump.firstBad, -1) << "first wrong byte at " << pump.firstBad;
  const char bye = 1;
  EXPECT_TRUE(writeAll(down[1], &bye, 1));
  while (waitpid(child, &reap.status, WNOHANG) == 0)
    loop().processEvents(10);
  EXPECT_TRUE(WIFEXITED(reap.status)) << reap.status;
  EXPECT_EQ(WEXITSTATUS(reap.status), 0) << "the viewer found a fault (see its log)";
  io->shutdown(false, true);
  EXPECT_TRUE(runUntil([&] { return pump.completes == 1; }, 20000));
}

// Each case in a child of its own, with a fresh event loop; its lines are
// shown.
void runCaseApart(const Case& c) {
  SCOPED_TRACE(c.name);
  // An exit status of its own, so that a machine which can't drop packets leads to a skip and not
  // to a failure.
  constexpr int kCannotLose = 77;
  const ForkedRun r = runForked({1, 2}, [&c] {
    if (c.kernelLossPercent > 0) {
      // Must come before runCase opens sockets and forks: a socket stays in the namespace it was
      // made in, and the viewer inherits the one its parent is in.
      const std::string& why = zeltest::enterLossyNet();
      if (!why.empty() || !zeltest::setLossyNetLoss(c.kernelLossPercent)) {
        printf("%s\n", why.empty() ? "nft refused the drop rule" : why.c_str());
        // _exit does not flush stdio, and the reason is needed in r.out for the skip message.
        fflush(stdout);
        _exit(kCannotLose);
      }
    }
    runCase(c);
    if (c.kernelLossPercent == 0) return;
    // The rule did drop about its share of what both ends sent.
    zeltest::UdpCounters udp;
    ASSERT_TRUE(zeltest::readUdpCounters(&udp));
    // With no datagrams counted the share is 0, which fails the lower bound instead of dividing by
    // zero. The bounds are wide because the drops are random: 5% accepts from above 2.5% to below
    // 10%.
    const double lost =
        udp.outDatagrams ? 100.0 * double(udp.dropped()) / double(udp.outDatagrams) : 0;
    printf("kernel dropped %.2f%% of %llu datagrams\n", lost,
           (unsigned long long)udp.outDatagrams);
    EXPECT_GT(lost, c.kernelLossPercent * 0.5);
    EXPECT_LT(lost, c.kernelLossPercent * 2.0);
  });
  if (r.status == kCannotLose) ZEL_SKIP_MISSING() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  // Picks the summary lines out of the child's output. A clean or seeded run prints no kernel
  // line, so that search finds nothing and is passed over.
  for (const std::string& head : {std::string(c.name) + ": ", std::string("kernel dropped")}) {
    const size_t at = r.out.find(head);
    if (at != std::string::npos)
      printf("%s\n", r.out.substr(at, r.out.find('\n', at) - at).c_str());
  }
}

// The last field is left out and defaults to 0, so these rows need no namespace. The clean row
// runs with no link attached.
const Case kSeededLoss[] = {
    {"clean", 0, 64 * kMiB},
    {"1% seeded loss", 1, 64 * kMiB},
    {"5% seeded loss", 5, 64 * kMiB},
};

TEST(HostedIoFork, TheIceRoadCarriesALargeStreamBothWaysUnderSeededLoss) {
  for (const Case& c : kSeededLoss)
    runCaseApart(c);
}

// Seeded loss is 0 here, which leaves the kernel's drops as the only deliberate loss.
const Case kKernelLoss[] = {
    {"1% kernel loss", 0, 64 * kMiB, 1},
    {"5% kernel loss", 0, 64 * kMiB, 5},
};

TEST(HostedIoFork, TheIceRoadCarriesALargeStreamBothWaysUnderKernelLoss) {
  for (const Case& c : kKernelLoss)
    runCaseApart(c);
}

}  // namespace
