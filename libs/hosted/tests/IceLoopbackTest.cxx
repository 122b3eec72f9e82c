// The ICE checks over real UDP sockets on loopback: the server side and a
// test viewer (the same class as controller) in two processes, with host
// candidates on 127.0.0.1, 127.0.0.2 and ::1; then datagrams both ways to
// two port-keyed receivers. And the checks under kernel loss (nft in a
// private network namespace).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "LogCapture.h"
#include "LossyNet.h"
#include "Skip.h"
#include "UdpIceSender.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "rdr/Exception.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "plat/Exception.h"

namespace {

using hosted::IceDgram;
using zeltest::UdpIceRemote;
using zeltest::UdpIceSender;

const char* const kHosts[] = {"127.0.0.1", "127.0.0.2", "::1"};
constexpr int kDatagrams = 20;

struct Outcome : hosted::IceHandler {
  void iceSucceeded() override { succeeded++; }
  void iceFailed(const plat::Exception& e) override { failures.push_back(e.message()); }
  bool ended() const { return succeeded || !failures.empty(); }
  int succeeded = 0;
  std::vector<std::string> failures;
};

struct Acceptor : io::PacketAcceptor {
  void handlePacket(int length, const unsigned char* bytes) override {
    got.emplace_back(reinterpret_cast<const char*>(bytes) + 4, size_t(length - 4));
  }
  std::vector<std::string> got;
};

bool runUntil(io::FdSelectManager& loop, const std::function<bool()>& done, int limitMs) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    loop.processEvents(10);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return false;
  }
  return true;
}

plat::MBuf<unsigned char> secretOf(unsigned char fill) {
  unsigned char b[16];
  for (int i = 0; i < 16; i++)
    b[i] = (unsigned char)(fill * 31 + i);
  return plat::MBuf<unsigned char>(b, 16, true);
}

bool writeAll(int fd, const void* p, size_t n) { return write(fd, p, n) == ssize_t(n); }
bool readAll(int fd, void* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, static_cast<char*>(p) + got, n - got);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

std::string pairText(const std::string& a, const std::string& b) { return a + " <--> " + b; }

// One side: its three host candidates, the peer's ports through the pipes,
// the checks, then kDatagrams datagrams to each of the peer's receivers.
void runSide(IceDgram::Mode mode, int toPeer, int fromPeer) {
  io::FdSelectManager loop(true);
  plattest::LogCapture log({"IceDgram"});
  std::vector<plat::SharedPtr<hosted::IceSender>> senders;
  std::vector<UdpIceSender*> own;
  int ports[3];
  for (int i = 0; i < 3; i++) {
    own.push_back(new UdpIceSender(kHosts[i]));
    senders.emplace_back(own.back());
    ports[i] = own.back()->port();
  }
  int peerPorts[3];
  ASSERT_TRUE(writeAll(toPeer, ports, sizeof(ports)));
  ASSERT_TRUE(readAll(fromPeer, peerPorts, sizeof(peerPorts)));
  std::vector<plat::SharedPtr<hosted::IceRemote>> remotes;
  for (int i = 0; i < 3; i++)
    remotes.emplace_back(new UdpIceRemote(io::IpInfo(kHosts[i], peerPorts[i])));

  const bool controller = mode == IceDgram::ICE_CONTROLLER;
  Outcome out;
  plat::SharedPtr<IceDgram> ice(new IceDgram(mode, controller ? "viewer" : "server", !controller, &out));
  ice->startPairs(senders, remotes, secretOf(controller ? 1 : 2), secretOf(controller ? 2 : 1));
  ASSERT_TRUE(runUntil(loop, [&] { return out.ended(); }, 20000)) << log.all();
  ASSERT_EQ(out.succeeded, 1) << testing::PrintToString(out.failures) << "\n" << log.all();

  // The requests went out in index order: (0,0), (0,1), (1,0), (1,1), then
  // the IPv6 pair (2,2) — as far as the checks got before activation.
  const std::vector<std::string> order = {
      pairText(own[0]->name(), remotes[0]->name()), pairText(own[0]->name(), remotes[1]->name()),
      pairText(own[1]->name(), remotes[0]->name()), pairText(own[1]->name(), remotes[1]->name()),
      pairText(own[2]->name(), remotes[2]->name())};
  std::vector<std::string> starting, requests;
  for (const auto& t : log.texts) {
    const std::string start = "Starting ICE with pair ", head = "Sending request for ";
    if (t.rfind(start, 0) == 0) starting.push_back(t.substr(start.size()));
    if (t.rfind(head, 0) != 0 || t.find("active=0") == std::string::npos) continue;
    requests.push_back(t.substr(head.size(), t.size() - head.size() - 10));
  }
  EXPECT_EQ(starting, order);
  // The controlled side starts 75 ms later and may have answered every
  // pair before its first own request; the controller starts at once.
  if (controller) {
    ASSERT_FALSE(requests.empty());
  }
  for (size_t i = 0; i < requests.size() && i < order.size(); i++)
    EXPECT_EQ(requests[i], order[i]) << i;
  // Activation: the two sides on the same pair.
  std::string mine = std::string(ice->localAddressText()) + "|" + ice->peerAddressText();
  char peerPair[128] = {};
  ASSERT_LT(mine.size(), sizeof(peerPair));
  char mineBuf[128] = {};
  std::memcpy(mineBuf, mine.data(), mine.size());
  ASSERT_TRUE(writeAll(toPeer, mineBuf, sizeof(mineBuf)));
  ASSERT_TRUE(readAll(fromPeer, peerPair, sizeof(peerPair)));
  std::string theirs(peerPair);
  const size_t bar = theirs.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(theirs.substr(bar + 1) + "|" + theirs.substr(0, bar), mine);

  // Two associations' worth of receivers: 9899/9899 and 5000/5001.
  io::PortDgramSwitch sw(plat::SharedPtr<io::Dgram>(ice), nullptr);
  Acceptor a1, a2;
  const int ownSecond = controller ? 5000 : 5001;
  const int peerSecond = controller ? 5001 : 5000;
  sw.registerAcceptor(&a1, 9899, 9899, true);
  sw.registerAcceptor(&a2, ownSecond, peerSecond, true);
  for (int i = 0; i < kDatagrams; i++) {
    for (int which = 0; which < 2; which++) {
      const int from = which ? ownSecond : 9899, to = which ? peerSecond : 9899;
      std::string d = {char(from >> 8), char(from & 0xff), char(to >> 8), char(to & 0xff)};
      d += std::string(controller ? "viewer " : "server ") + std::to_string(which) + "/" +
           std::to_string(i);
      io::DgramBuf b{int(d.size()), reinterpret_cast<const unsigned char*>(d.data())};
      sw.dgram()->send(1, &b);
    }
  }
  ASSERT_TRUE(runUntil(
      loop, [&] { return a1.got.size() >= size_t(kDatagrams) && a2.got.size() >= size_t(kDatagrams); },
      10000))
      << a1.got.size() << " " << a2.got.size();
  const char* peer = controller ? "server " : "viewer ";
  EXPECT_EQ(a1.got[0], std::string(peer) + "0/0");
  EXPECT_EQ(a2.got[kDatagrams - 1], std::string(peer) + "1/" + std::to_string(kDatagrams - 1));
  // Both stay until the other has all of its datagrams.
  char done = 1;
  ASSERT_TRUE(writeAll(toPeer, &done, 1));
  ASSERT_TRUE(readAll(fromPeer, &done, 1));
}

}  // namespace

TEST(IceLoopback, ServerAndViewerInTwoProcessesAgreeAndCarryDatagrams) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toChild[1]);
    close(toParent[0]);
    runSide(IceDgram::ICE_CONTROLLER, toParent[1], toChild[0]);
    fflush(stdout);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  close(toChild[0]);
  close(toParent[1]);
  runSide(IceDgram::ICE_CONTROLLED, toChild[1], toParent[0]);
  close(toChild[1]);
  close(toParent[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the viewer process failed";
}

// Both sides in one process inside a namespace whose input drops 20% of
// all UDP packets at random (unseeded: the kernel's). The Part's five
// activation attempts each need a request and a reply through, so at this
// loss about one run in 150 gives up by design; four of five must succeed.
TEST(IceLoopback, ChecksSucceedUnderTwentyPercentKernelLoss) {
  ForkedRun r = runForked({1, 2}, [] {
    const std::string& why = zeltest::enterLossyNet();
    if (!why.empty()) {
      printf("%s\n", why.c_str());
      fflush(stdout);
      _exit(77);
    }
    if (!zeltest::setLossyNetLoss(20)) {
      printf("nft refused the drop rule\n");
      fflush(stdout);
      _exit(77);
    }
    io::FdSelectManager loop(true);
    int succeeded = 0;
    size_t sent = 0, received = 0;
    for (int run = 0; run < 5; run++) {
      std::vector<plat::SharedPtr<hosted::IceSender>> vs, ss;
      std::vector<plat::SharedPtr<hosted::IceRemote>> vr, sr;
      for (const char* h : {"127.0.0.1", "127.0.0.2"}) {
        auto* v = new UdpIceSender(h);
        auto* s = new UdpIceSender(h);
        vs.emplace_back(v);
        ss.emplace_back(s);
        vr.push_back(v->selfRemote());
        sr.push_back(s->selfRemote());
      }
      Outcome vOut, sOut;
      plat::SharedPtr<IceDgram> viewer(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &vOut));
      plat::SharedPtr<IceDgram> server(new IceDgram(IceDgram::ICE_CONTROLLED, "s", true, &sOut));
      viewer->startPairs(vs, sr, secretOf(1), secretOf(2));
      server->startPairs(ss, vr, secretOf(2), secretOf(1));
      const bool ended = runUntil(loop, [&] { return vOut.ended() && sOut.ended(); }, 20000);
      if (ended && vOut.succeeded && sOut.succeeded) {
        succeeded++;
        // And 100 datagrams over the chosen path, to see the loss.
        const unsigned char d[8] = {0x26, 0xab, 0x26, 0xab};
        io::DgramBuf b{8, d};
        for (int i = 0; i < 100; i++)
          viewer->send(1, &b);
        runUntil(loop, [] { return false; }, 50);
      } else {
        printf("run %d: %s / %s\n", run, testing::PrintToString(vOut.failures).c_str(),
               testing::PrintToString(sOut.failures).c_str());
      }
      for (const auto* group : {&vs, &ss}) {
        for (const auto& s : *group) {
          sent += static_cast<UdpIceSender*>(s.get())->sent.size();
          received += size_t(static_cast<UdpIceSender*>(s.get())->received);
        }
      }
    }
    EXPECT_GE(succeeded, 4);
    // The rule did drop: about a fifth of what was sent never arrived.
    EXPECT_LT(received, sent * 90 / 100) << received << " of " << sent;
    EXPECT_GT(received, sent * 70 / 100) << received << " of " << sent;
  });
  if (r.status == 77) ZEL_SKIP_MISSING() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

// A port that answers with ICMP port-unreachable: the connected socket
// reports connection refused, which is only logged; the pair stays and
// gets every round's request until the checks time out.
TEST(IceLoopback, ARefusingPortNeverRemovesItsPair) {
  io::FdSelectManager loop(true);
  int closedPort;
  {
    io::UdpDgram gone(io::IpInfo("127.0.0.1", 0), false);
    closedPort = gone.myInfo().getPort();
  }
  const io::IpInfo closed("127.0.0.1", closedPort);
  auto* v = new UdpIceSender("127.0.0.1");
  plat::SharedPtr<hosted::IceSender> vs(v);
  // Connected, so that the kernel reports the refusal on this socket.
  v->socket().connect(closed, nullptr);
  plattest::LogCapture log({"IceDgram"});
  Outcome out;
  plat::SharedPtr<IceDgram> ice(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &out));
  ice->startPairs({vs}, {plat::SharedPtr<hosted::IceRemote>(new UdpIceRemote(closed))}, secretOf(1),
                  secretOf(2));
  ASSERT_TRUE(runUntil(loop, [&] { return out.ended(); }, 20000));
  EXPECT_EQ(out.failures, std::vector<std::string>{"ICE timed out"});
  EXPECT_EQ(v->sent.size(), 5u);
  EXPECT_TRUE(log.contains("UDP error during ICE: ")) << log.all();
  EXPECT_TRUE(log.contains("(111)")) << log.all();
  EXPECT_FALSE(log.contains("Clearing")) << log.all();
}

// The datagram transport unchanged over the checked path: a connector on
// the viewer's switch, a listener on the server's, and a stream of bytes
// through the association.
TEST(IceLoopback, AnAssociationRunsOverTheCheckedPath) {
  struct Accepted : io::IoAcceptor {
    void ioAccept(io::IoPtr io) override { this->io = io.release(); }
    io::Io* io = nullptr;
  };
  struct Connected : io::IoConnected {
    void connected(io::IoConnector*, io::IoPtr io) override { this->io = io.release(); }
    void connectFailed(io::IoConnector*, const plat::Exception& e) override { why = e.message(); }
    io::Io* io = nullptr;
    std::string why;
  };
  struct Reader : io::IoHandler {
    void readable(io::Io* io) override {
      rdr::InStream& in = io->getInStream();
      try {
        while (in.check(false, 1)) {
          const int n = in.nUnread();
          got.append(reinterpret_cast<const char*>(in.getPtr()), size_t(n));
          in.advance(n);
          in.setCheckpoint();
        }
      } catch (rdr::BlockException&) {
      }
    }
    void writable(io::Io*) override {}
    void shutdownComplete(io::Io*) override {}
    std::string got;
  };

  io::FdSelectManager loop(true);
  auto* v = new UdpIceSender("127.0.0.1");
  auto* s = new UdpIceSender("127.0.0.2");
  plat::SharedPtr<hosted::IceSender> vs(v), ss(s);
  Outcome vOut, sOut;
  plat::SharedPtr<IceDgram> viewer(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &vOut));
  plat::SharedPtr<IceDgram> server(new IceDgram(IceDgram::ICE_CONTROLLED, "s", true, &sOut));
  viewer->startPairs({vs}, {s->selfRemote()}, secretOf(1), secretOf(2));
  server->startPairs({ss}, {v->selfRemote()}, secretOf(2), secretOf(1));
  ASSERT_TRUE(runUntil(loop, [&] { return vOut.ended() && sOut.ended(); }, 20000));
  ASSERT_EQ(vOut.succeeded, 1);
  ASSERT_EQ(sOut.succeeded, 1);

  plat::SharedPtr<io::PortDgramSwitch> vsw(
      new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(viewer), nullptr));
  plat::SharedPtr<io::PortDgramSwitch> ssw(
      new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(server), nullptr));
  Accepted accepted;
  Connected connected;
  auto listener = std::make_unique<io::SctpListener>(ssw, 0, &accepted);
  auto connector = std::make_unique<io::SctpConnector>(vsw, 9899, 9899);
  connector->start(&connected);
  ASSERT_TRUE(runUntil(loop, [&] { return (connected.io && accepted.io) || !connected.why.empty(); },
                       20000));
  ASSERT_TRUE(connected.io) << connected.why;
  ASSERT_TRUE(accepted.io);

  std::string text;
  for (int i = 0; text.size() < 200000; i++)
    text += "line " + std::to_string(i) + "\n";
  Reader reader, quiet;
  accepted.io->setHandler(&reader);
  connected.io->setHandler(&quiet);
  rdr::OutStream& out = connected.io->getOutStream();
  out.writeBytes(text.data(), text.size());
  out.flush();
  EXPECT_TRUE(runUntil(loop, [&] { return reader.got.size() >= text.size(); }, 20000))
      << reader.got.size();
  EXPECT_EQ(reader.got, text);
  connected.io->shutdown(false, false);
  accepted.io->shutdown(false, false);
  connector.reset();
  runUntil(loop, [] { return io::SctpIo::liveCount() == 0; }, 10000);
  listener.reset();
}
