// A peer that shares no code with the transport (tests/data/sctp_peer.py,
// written from the packet format with its own CRC32c) against a real UDP
// listener on loopback whose peers each get a switch and an
// io::SctpListener; every association it accepts echoes what it reads.
// The peer does the handshake, data and SACKs, heartbeats, both shutdowns
// and an abort, and sends hostile packets between them; our side must
// answer as the format says and still serve a good peer afterwards. With
// capture rights, dumpcap records the exchange and tshark must read every
// packet, both ways, as SCTP with a correct CRC32c.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientProcess.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpListener.h"
#include "rdr/Exception.h"

namespace {

// The tool's path in the system's folders, or empty.
std::string findTool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}
bool haveTool(const char* name) {
  return !findTool(name).empty();
}

// Echoes what it reads; ends its side when the peer ends its own or sends
// a line "CLOSE".
class Echo : public io::IoHandler {
 public:
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    rdr::OutStream& out = io->getOutStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        std::string got(reinterpret_cast<const char*>(in.getPtr()), size_t(n));
        in.advance(n);
        in.setCheckpoint();
        out.writeBytes(got.data(), n);
        out.flush();
        tail += got;
        if (tail.size() > 6) tail.erase(0, tail.size() - 6);
        if (tail == "CLOSE\n") io->shutdown(true, true);
      }
    } catch (rdr::BlockException&) {
    } catch (rdr::EndOfStream&) {
      ended = true;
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

  std::string tail;
  bool ended = false;
  bool complete = false;
  std::vector<std::string> errors;
};

struct EchoAcceptor : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override {
    echoes.push_back(std::make_unique<Echo>());
    io::Io* raw = io.release();  // deletes itself once shut down
    raw->setHandler(echoes.back().get());
  }
  std::vector<std::unique_ptr<Echo>> echoes;
};

std::string peerScript() {
  return std::string(ZEL_TEST_DATA_DIR) + "/sctp_peer.py";
}

// Runs the peer against a fresh listener; its output, and its exit status
// in *status (-1 when it did not end in time).
std::string runPeer(EchoAcceptor& acceptor, int* status,
                    const std::function<void(int)>& beforeStart = nullptr) {
  io::FdSelectManager mgr(true);
  io::UdpListener listener(0, nullptr, false);
  listener.setPeerReceiverFactory([](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool,
                                     io::IoAcceptor* acc, std::shared_ptr<void>& socketShared) {
    // One cookie book per listening socket, as the server keeps it.
    return std::make_unique<io::SctpListener>(sw, 9899, acc,
                                              io::SctpListener::shareOf(socketShared));
  });
  listener.setListenAddresses("127.0.0.1");
  {
    io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
    listener.setPort(probe.myInfo().getPort());
  }
  listener.setAcceptor(&acceptor);
  if (listener.socketCount() < 1) return "no listening socket";
  const int port = listener.socketAddress(0).getPort();
  if (beforeStart) beforeStart(port);

  zeltest::ClientProcess peer({findTool("python3"), peerScript(), "127.0.0.1", std::to_string(port)},
                             {});
  const auto start = std::chrono::steady_clock::now();
  *status = -1;
  while (!peer.poll()) {
    mgr.processEvents(10);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(180)) return peer.out();
  }
  *status = peer.status();
  // The associations finish with the peer gone.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (io::SctpIo::liveCount() > 0 && std::chrono::steady_clock::now() < end)
    mgr.processEvents(10);
  return peer.out();
}

void expectOurSide(const EchoAcceptor& acceptor) {
  // The three good associations; the forged cookies made none.
  ASSERT_EQ(acceptor.echoes.size(), 3u);
  const Echo& closed = *acceptor.echoes[0];
  EXPECT_TRUE(closed.ended);
  EXPECT_TRUE(closed.complete);
  EXPECT_TRUE(closed.errors.empty()) << closed.errors[0];
  const Echo& aborted = *acceptor.echoes[1];
  ASSERT_FALSE(aborted.errors.empty());
  EXPECT_EQ(aborted.errors[0], "Connection aborted by peer (User Initiated Abort - peer says bye)");
  const Echo& good = *acceptor.echoes[2];
  EXPECT_TRUE(good.complete);
  EXPECT_TRUE(good.errors.empty()) << good.errors[0];
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

TEST(SctpIndependentPeer, HandshakeDataHeartbeatsShutdownAbortAndHostilePackets) {
  if (!haveTool("python3")) ZEL_SKIP_MISSING() << "python3 is not installed";
  EchoAcceptor acceptor;
  int status = 0;
  const std::string out = runPeer(acceptor, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
  expectOurSide(acceptor);
}

// Runs a program to its end; its standard output.
std::string runToEnd(std::vector<std::string> argv, int* status) {
  zeltest::ClientProcess p(std::move(argv), {});
  const auto start = std::chrono::steady_clock::now();
  while (!p.poll()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *status = p.status();
  return p.out();
}

TEST(SctpIndependentPeer, TsharkReadsTheExchangeBothWays) {
  if (!haveTool("python3")) ZEL_SKIP_MISSING() << "python3 is not installed";
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "capturing on lo needs root";
  if (!haveTool("dumpcap") || !haveTool("tshark"))
    ZEL_SKIP_MISSING() << "dumpcap and tshark (scripts/install-deps.sh installs them)";

  // The capture on lo sees a run of datagrams sent as one before the device
  // cuts it: here each goes on its own, as it then leaves the device.
  zeltest::ScopedParam oneByOne("_UdpSegmentation", "0");
  zeltest::TempDir dir("zel-sctppeer");
  const std::string pcap = dir / "peer.pcap";
  std::unique_ptr<zeltest::ClientProcess> capture;
  bool capturing = false;
  int listenPort = 0;
  EchoAcceptor acceptor;
  int status = 0;
  const std::string out = runPeer(acceptor, &status, [&](int port) {
    listenPort = port;
    capture = std::make_unique<zeltest::ClientProcess>(
        std::vector<std::string>{"dumpcap", "-q", "-i", "lo", "-P", "-f",
                                 "udp port " + std::to_string(port), "-w", pcap},
        std::vector<std::pair<std::string, std::string>>{});
    struct stat st {};
    const auto start = std::chrono::steady_clock::now();
    while (stat(pcap.c_str(), &st) != 0 || st.st_size < 24) {
      if (capture->poll() || std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    capturing = true;
  });
  if (!capturing) ZEL_SKIP_MISSING() << "dumpcap could not capture on lo";
  ASSERT_EQ(status, 0) << out;
  // The last packets are written before dumpcap ends on its signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(capture->pid(), SIGINT);
  while (!capture->poll())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  expectOurSide(acceptor);

  const std::string port = std::to_string(listenPort);
  int rc = 0;
  const std::string fields = runToEnd({"tshark",
                                       "-r",
                                       pcap,
                                       "-d",
                                       "udp.port==" + port + ",sctp",
                                       "-o",
                                       "sctp.checksum:CRC 32c",
                                       "-T",
                                       "fields",
                                       "-E",
                                       "separator=|",
                                       "-E",
                                       "occurrence=a",
                                       "-E",
                                       "aggregator=,",
                                       "-e",
                                       "udp.dstport",
                                       "-e",
                                       "sctp.checksum.status",
                                       "-e",
                                       "sctp.chunk_type"},
                                      &rc);
  ASSERT_EQ(rc, 0) << fields;

  // Per direction: the chunk types tshark saw, and any packet it did not
  // read as SCTP with a good checksum (status 1). The peer's deliberately
  // broken packets (too short, chunks past the end) are not counted.
  std::map<bool, std::map<std::string, int>> types;
  int frames = 0, notSctp[2] = {0, 0}, badSum[2] = {0, 0};
  std::istringstream lines(fields);
  std::string line;
  while (std::getline(lines, line)) {
    frames++;
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, '|');)
      f.push_back(part);
    f.resize(3);
    const bool toUs = f[0] == port;
    if (f[1].empty()) {
      notSctp[toUs]++;
      continue;
    }
    if (f[1] != "1") badSum[toUs]++;
    std::stringstream t(f[2]);
    for (std::string type; std::getline(t, type, ',');)
      types[toUs][type]++;
  }
  ASSERT_GT(frames, 100) << fields;
  EXPECT_EQ(notSctp[false], 0) << fields;
  EXPECT_EQ(badSum[false], 0) << fields;
  // One datagram of 11 bytes is not a packet at all.
  EXPECT_EQ(notSctp[true], 1) << fields;
  EXPECT_EQ(badSum[true], 0) << fields;
  // Our side: INIT ACK, SACK, HEARTBEAT (probes) and ACK, ERROR, COOKIE
  // ACK, DATA, SHUTDOWN ACK, SHUTDOWN, SHUTDOWN COMPLETE, PAD.
  for (const char* t : {"0", "2", "3", "4", "5", "7", "8", "9", "11", "14", "132"}) {
    SCOPED_TRACE(t);
    EXPECT_GT(types[false][t], 0) << fields;
  }
  // The peer: every type it sends, the unknown ones included.
  for (const char* t : {"0", "1", "3", "4", "5", "6", "7", "8", "10", "11", "14", "63", "127",
                        "191", "255"}) {
    SCOPED_TRACE(t);
    EXPECT_GT(types[true][t], 0) << fields;
  }
}

}  // namespace
