// RTP packets written and routed per second: a burst of packets written
// with the RTP writer, sent over a UDP socket pair on loopback and taken in
// by the peer connection, which routes each by its SSRC to the track that
// the viewer's offer mapped it to; against the yardstick of the same bytes
// through a plain memcpy, send and recv loop on the same kind of sockets.
// Counters: pkts_per_s of each, x_plain (ours over the plain loop's time).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/UdpDgram.h"
#include "plat/SharedPtr.h"
#include "rtp/RtpPeerConnectionCallback.h"
#include "rtp/RtpPeerConnectionImpl.h"
#include "rtp/RtpWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBurst = 64;  // well inside the socket buffer
constexpr uint32_t kViewerSsrc = 1111;

class Quiet : public rtp::RtpPeerConnectionCallback {
  void remoteOfferReceived(rtp::Track*) override {}
  void trackRemoved(rtp::Track*) override {}
  void sendOffer(const char*) override {}
};

const char kOffer[] =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0\r\n"
    "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtpmap:96 RFB/100000\r\n"
    "a=ssrc:1111 cname:viewer\r\na=sendrecv\r\na=rtcp-mux\r\n";

// Two UDP sockets on loopback connected to each other.
struct SocketPair {
  SocketPair() {
    auto* a = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    auto* b = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    a->connect(b->myInfo(), nullptr);
    b->connect(a->myInfo(), nullptr);
    sender.reset(a);
    receiver.reset(b);
  }
  plat::SharedPtr<io::Dgram> sender, receiver;
  io::UdpDgram* senderUdp() { return static_cast<io::UdpDgram*>(sender.get()); }
};

void BM_RtpWrittenAndRouted(benchmark::State& state) {
  const int payloadLen = int(state.range(0));
  io::FdSelectManager loop(true);  // the endpoints register with it
  SocketPair sockets;
  Quiet quiet;
  rtp::RtpPeerConnectionImpl pc(&quiet, sockets.receiver, "bench");
  pc.handleRemoteOffer(kOffer, true);
  pc.takeLocalAnswer(false);
  std::vector<uint8_t> payload(size_t(payloadLen), 0x5a);
  uint8_t buf[1500];
  uint16_t seq = 0;
  uint32_t ts = 0;

  // The plain loop over sockets of its own.
  int plainOut = -1, plainIn = -1;
  {
    // Raw descriptors of the same kind: connected UDP on loopback.
    plainOut = socket(AF_INET, SOCK_DGRAM, 0);
    plainIn = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(plainIn, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(plainIn, reinterpret_cast<sockaddr*>(&a), &len);
    connect(plainOut, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  std::vector<double> ours, plain;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBurst; i++) {
      rtp::RtpWriter w(buf, sizeof buf);
      w.writeHeader(false, 96, seq++, ts += 3000, kViewerSsrc);
      w.writeBytes(payload.data(), payloadLen);
      io::DgramBuf b{int32_t(w.length()), buf};
      sockets.sender->send(1, &b);
    }
    // Everything sent on loopback is waiting already.
    for (int got = 0; got < kBurst;) {
      size_t before = pc.queued();
      pc.dgramReadable(sockets.receiver.get());
      got += io::dgramBatchSize();
      benchmark::DoNotOptimize(before);
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kBurst; i++) {
      buf[0] = 0x80;
      buf[1] = 96;
      memcpy(buf + 12, payload.data(), size_t(payloadLen));
      send(plainOut, buf, size_t(payloadLen) + 12, 0);
    }
    uint8_t in[1500];
    for (int i = 0; i < kBurst; i++)
      benchmark::DoNotOptimize(recv(plainIn, in, sizeof in, 0));
    auto t2 = Clock::now();
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  close(plainOut);
  close(plainIn);
  if (pc.queued() != 0) state.SkipWithError("packets were not routed to their track");
  state.counters["pkts_per_s"] = kBurst / bench::median(ours);
  state.counters["plain_pkts_per_s"] = kBurst / bench::median(plain);
  state.counters["x_plain"] = bench::median(ours) / bench::median(plain);
}
BENCHMARK(BM_RtpWrittenAndRouted)->Arg(200)->Arg(1200)->Unit(benchmark::kMicrosecond);

}  // namespace
