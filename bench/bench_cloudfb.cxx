// Framebuffer updates over a cloud connection against the same over direct
// TCP, timed in turns in the same run.
//
// One real server core (ZelServerCore under the server manager, security
// type None) serves a 1920x1080 test desktop that shows the shared frames
// in turn; two 3.8 viewers that decode every rectangle into their
// framebuffers are connected to it: one through HostedIo over ICE on
// loopback with the datagram transport's association on top (the viewer's
// end controls the checks and listens for the association, as a viewer
// does), one over a TCP connection on loopback. Both viewers read through
// io::Io streams on the one event loop, and neither encrypts (the cloud
// connection's demand for encryption is dropped), so they differ only in
// the transport. An update: the desktop changes to the next frame, the
// viewer asks, and the time runs until the whole update is decoded. Each
// turn gives one side a few updates, then the other, the first side
// alternating; Raw shows the transport, ZRLE what a viewer would meet.
//
// Loss: the cloud connection loses a seeded share of the datagrams each end
// sends (a lossy link under both ICE senders). TCP loses the same share
// through the kernel: with root the program runs in a private network
// namespace (lo at MTU 1500 without segmentation offload, an nft rule
// dropping that share of TCP packets, set only during TCP's turns). Without
// root TCP runs without loss and the label says so.
//
// Figures: the medians of the turns' update times (ms) of each side and
// their ratio (cloud over TCP), the ratio of the means, the 90th
// percentiles and the longest, the bytes of an update and the datagrams
// the lossy links took. A side that cannot update (time-out, no update, a
// failed connection, frames missing) fails the run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "BenchLoop.h"
#include "BenchStats.h"
#include "LoopbackOffers.h"
#include "LossyLink.h"
#include "LossyNet.h"
#include "RfbTestClient.h"
#include "agent/SDesktop.h"
#include "hosted/Bed.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedIo.h"
#include "hosted/HostedRequest.h"
#include "io/FdSelectManager.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/TcpConnector.h"
#include "io/TcpListener.h"
#include "io/sctp/SctpIo.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Configuration.h"
#include "plat/LogDestFile.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "svr/SServerRfb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = bench::kFrameWidth, kH = bench::kFrameHeight;
constexpr int kTurns = 8;
constexpr int kUpdatesPerTurn = 3;
constexpr auto kUpdateLimit = std::chrono::seconds(30);
const char* const kFrameNames[] = {"desktop", "web", "term", "photo"};

io::FdSelectManager& loop() { return io::FdSelectManager::mainInstance(); }

// The desktop: the frames, shown one at a time in the server's buffer.
class FramesDesktop : public agent::SDesktop {
 public:
  FramesDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)) {
    for (const char* name : kFrameNames) {
      const std::vector<uint8_t> rgb = bench::screenRgb(name);
      if (rgb.empty()) {
        missing = name;
        return;
      }
      frames.emplace_back(bench::kFramePixels);
      bench::rgbToPixel32(rgb.data(), bench::kFramePixels, 0, frames.back().data());
    }
  }
  void start(agent::SServer* s) override { s->setPixelBuffer(&pb); }
  void stop() override {}
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void show(size_t i) {
    int stride = 0;
    uint8_t* d = pb.getPixelsRW(pb.getRect(), &stride);
    const std::vector<uint32_t>& f = frames[i % frames.size()];
    for (int y = 0; y < kH; y++)
      std::memcpy(d + size_t(y) * size_t(stride) * 4, &f[size_t(y) * kW], size_t(kW) * 4);
  }

  rfb::ManagedPixelBuffer pb;
  std::vector<std::vector<uint32_t>> frames;
  std::string missing;  // the first frame not found
};

// The tests' viewer reading and writing through an io::Io on the loop:
// what arrives is taken from the stream as the loop reports it and handed
// to the decoder when it asks.
class IoViewer : public rfbtest::RfbTestClient, private io::IoHandler {
 public:
  // io: owned (shut down with the viewer).
  explicit IoViewer(io::Io* io)
      : RfbTestClient(-1, [this] { return waitTurn(); }), io_(io) {
    io_->setHandler(this);
  }
  ~IoViewer() override {
    if (io_) io_->shutdown(false, false);
  }
  IoViewer(const IoViewer&) = delete;
  IoViewer& operator=(const IoViewer&) = delete;

  // Moves the deadline of every wait kUpdateLimit from now.
  void extend() { deadline_ = Clock::now() + kUpdateLimit; }
  uint64_t bytesIn() const { return bytesIn_; }

 protected:
  std::string receiveBytes() override {
    if (closed_ && pending_.empty()) throw rfbtest::ClientError("the server closed the connection");
    if (!error_.empty()) throw rfbtest::ClientError(error_);
    std::string got;
    got.swap(pending_);
    return got;
  }
  void sendBytes(const std::string& bytes) override {
    rdr::OutStream& os = io_->getOutStream();
    os.writeBytes(bytes.data(), int(bytes.size()));
    os.flush();
  }

 private:
  bool waitTurn() {
    loop().processEvents(10);
    return Clock::now() < deadline_;
  }
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        pending_.append(reinterpret_cast<const char*>(in.getPtr()), size_t(n));
        bytesIn_ += uint64_t(n);
        in.advance(n);
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (rdr::EndOfStream&) {
      closed_ = true;
    } catch (plat::Exception& e) {
      error_ = e.message();
    }
  }
  void writable(io::Io*) override {}
  void shutdownComplete(io::Io*) override { closed_ = true; }

  io::Io* io_;
  std::string pending_;
  std::string error_;
  bool closed_ = false;
  uint64_t bytesIn_ = 0;
  Clock::time_point deadline_ = Clock::now() + kUpdateLimit;
};

// The 3.8 handshake with None, a shared session, rgb888 at 32 bpp, the
// encoding, and the first full update read.
void login(IoViewer& v, int encoding) {
  v.extend();
  v.readServerVersion();
  v.sendVersion(3, 8);
  v.read(v.u8());
  v.write(std::string(1, '\1'));
  if (v.u32() != 0) throw rfbtest::ClientError("security refused: " + v.read(v.u32()));
  v.write(std::string(1, '\1'));
  v.readServerInit();
  v.setPixelFormat(rfbtest::WirePixelFormat());
  v.setEncodings({encoding});
  v.updateRequest(false, 0, 0, kW, kH);
  while (v.readMessage().type != 0) {
  }
}


plat::MBuf<unsigned char> bytesOf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

// The cloud connection: HostedIo, the server's side, over ICE to the
// viewer's end; both ICE senders lose lossPercent of what they send.
// serverLoss, viewerLoss: not owned; outlive every sender (which the
// connection's parts may hold past this object).
struct CloudRoad {
  CloudRoad(zeltest::LossyLink& serverLoss, zeltest::LossyLink& viewerLoss)
      : serverLoss(serverLoss), viewerLoss(viewerLoss) {}
  // The server's stream once connected (owned by the caller), else null
  // with why.
  hosted::HostedIo* connect(std::string* why) {
    auto* io = new hosted::HostedIo(plat::SharedPtr<hosted::HostedConfig>(), &outcome, &offerData,
                                    plat::SharedPtr<hosted::HostedClients>(),
                                    plat::SharedPtr<hosted::HostedDiscovery>(),
                                    plat::SharedPtr<hosted::OfferManager>(offers), "zel-server",
                                    nullptr, 1, 1);
    io->requestAppData();
    io->makeOffer();
    if (!offerData.receiver || !offers->last) {
      *why = "no offer";
      io->shutdown(false, false);
      return nullptr;
    }
    offers->last->sender_->setLoss(&serverLoss);
    offers->last->sender_->journal = false;
    offers->last->gather();
    offerData.receiver->applicationData(bytesOf("server app data"));
    viewer.sender->setLoss(&viewerLoss);
    viewer.sender->journal = false;

    const plat::MBuf<unsigned char> viewerSecret = bytesOf("viewer secret 16");
    hosted::BedMap offer;
    offer.set("rns/shared-secret",
              hosted::makeBed<hosted::BedOpaque>(viewerSecret.data(), viewerSecret.length()));
    plat::SharedPtr<hosted::BedSeq> seq(new hosted::BedSeq());
    plat::SharedPtr<hosted::BedMap> a(new hosted::BedMap());
    const unsigned char ip[4] = {127, 0, 0, 2};
    hosted::PeerAddress(plat::MBuf<unsigned char>(ip, 4), viewer.sender->port(), "ZRTC2-UDP")
        .encode(*a);
    seq->append(hosted::BedPtr(a));
    offer.set("rns/peer-addresses", hosted::BedPtr(seq));
    io->setPeer("viewer-principal", "Viewer");
    io->acceptOffer(offer, bytesOf("viewer app data"));
    viewer.ice->startPairs({viewer.senderShare},
                           {plat::SharedPtr<hosted::IceRemote>(new zeltest::UdpIceRemote(
                               io::IpInfo("127.0.0.1", offers->last->sender_->port())))},
                           viewerSecret, io->localSecret());
    if (!benchloop::runUntil(
            [&] { return (outcome.outcomes > 0 && viewer.io) || !outcome.error.empty() || !viewer.why.empty(); },
            std::chrono::seconds(30)) ||
        !outcome.error.empty() || !viewer.io) {
      *why = "no cloud connection: " + outcome.error + " " + viewer.why;
      io->shutdown(false, false);
      return nullptr;
    }
    return io;
  }

  zeltest::LossyLink& serverLoss;
  zeltest::LossyLink& viewerLoss;
  plat::SharedPtr<hostedtest::LoopbackOffers> offers{new hostedtest::LoopbackOffers()};
  hostedtest::HostedIoOutcome outcome;
  hostedtest::OfferDataRequest offerData;
  hostedtest::IceViewerEnd viewer;
};

struct TcpArrival : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr newIo) override { io = std::move(newIo); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { why = e.message(); }
  io::IoPtr io;
  std::string why;
};

// The kernel's loss from now on (nothing outside the namespace); false when
// nft refused it.
bool kernelLoss(int percent) {
  return !zeltest::enterLossyNet().empty() || zeltest::setLossyNetLoss(percent);
}

enum Side { kCloud, kTcp };

struct CoreHost : score::ZelServerCore::Callback {
  void terminate() override {}
  int queryHost() override { return 0; }
};

// UDP datagrams the kernel dropped because a socket's receive buffer was
// full: this namespace's, so ours alone when the program runs in its own.
int64_t udpReceiveBufferDrops() {
  zeltest::UdpCounters udp;
  return zeltest::readUdpCounters(&udp) ? int64_t(udp.rcvbufErrors) : -1;
}

void cloudUpdates(benchmark::State& state) {
  const int loss = int(state.range(0));
  const int encoding = int(state.range(1));
  // Entered once for the program's run, before any socket of it.
  const std::string& net = zeltest::enterLossyNet();
  const bool tcpLossy = net.empty();
  FramesDesktop desktop;
  if (!desktop.missing.empty()) {
    state.SkipWithError(bench::missingFrameText(desktop.missing + ".ppm").c_str());
    return;
  }
  if (!kernelLoss(0)) {
    state.SkipWithError("nft refused to clear the drop rule");
    return;
  }
  loop();
  // First: every sender may use them until the server and the roads are gone.
  zeltest::LossyLink serverLoss(loss, 0), viewerLoss(loss, 0, zeltest::LossyLink::kSeed + 1);
  // A failing run's story, on standard error: ZEL_BENCH_LOG="*:stderr:100".
  static plat::LogDestFile toStderr("stderr", "bench_cloudfb", stderr);
  if (const char* log = getenv("ZEL_BENCH_LOG"))
    plat::Configuration::global()->setParam("Log", log, plat::kPriorityPreference);
  plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
  desktop.show(0);
  score::ServerManager manager(0, 0);
  // Gone before the manager that holds the list it is registered in.
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none;
  {
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1,
                                                         &kxauth::SSessionAnonFactory::instance());
    types->setSecTypes({1}, {plat::String("None")}, {}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
  }
  CoreHost host;
  score::ZelServerCore core(&desktop, &host, 0, 0, false);
  core.startFeatures();
  core.configChanged();
  svr::SServerRfb& server = *core.getServer();

  CloudRoad road(serverLoss, viewerLoss);
  std::string why;
  hosted::HostedIo* cloudIo = road.connect(&why);
  if (!cloudIo) {
    state.SkipWithError(why.c_str());
    return;
  }
  // A cloud connection asks for encryption; both sides here go without,
  // so that they differ in the transport alone.
  cloudIo->dropFlags("requiresEnc");
  core.getIoAcceptor()->ioAccept(io::IoPtr(cloudIo));
  std::unique_ptr<IoViewer> viewers[2];
  viewers[kCloud] = std::make_unique<IoViewer>(road.viewer.io);

  io::TcpListener listener(io::IpInfo("127.0.0.1", 0));
  TcpArrival arrival;
  io::TcpConnector connector("127.0.0.1", listener.localAddress().getPort());
  connector.start(&arrival);
  if (!benchloop::runUntil([&] { return arrival.io || !arrival.why.empty(); }) || !arrival.io) {
    state.SkipWithError(("no TCP connection: " + arrival.why).c_str());
    return;
  }
  io::IoPtr accepted = listener.acceptWithin(5000);
  if (!accepted) {
    state.SkipWithError("the TCP connection was not accepted");
    return;
  }
  core.getIoAcceptor()->ioAccept(std::move(accepted));
  viewers[kTcp] = std::make_unique<IoViewer>(arrival.io.release());

  std::vector<double> ms[2];
  uint64_t updateBytes[2] = {0, 0};
  size_t frame = 0;
  int64_t rcvbufDrops = 0;
  try {
    for (const Side s : {kCloud, kTcp}) {
      try {
        login(*viewers[s], encoding);
      } catch (rfbtest::ClientError& e) {
        throw rfbtest::ClientError(std::string(s == kCloud ? "cloud" : "TCP") + " viewer: " + e.what());
      }
    }
    for (auto _ : state) {
      for (int turn = 0; turn < kTurns; turn++) {
        for (int k = 0; k < 2; k++) {
          const Side side = Side((turn + k) % 2);
          IoViewer& v = *viewers[side];
          if (tcpLossy && !kernelLoss(side == kTcp ? loss : 0)) {
            state.SkipWithError("nft refused the drop rule");
            kernelLoss(0);
            return;
          }
          const int64_t dropsBefore = udpReceiveBufferDrops();
          for (int u = 0; u < kUpdatesPerTurn; u++) {
            desktop.show(++frame);
            rfb::UpdateInfo ui;
            ui.changed = rfb::Region(rfb::Rect(0, 0, kW, kH));
            server.addUpdate(ui);
            v.extend();
            const uint64_t before = v.bytesIn();
            const auto t0 = Clock::now();
            try {
              v.updateRequest(true, 0, 0, kW, kH);
              while (v.readMessage().type != 0) {
              }
            } catch (rfbtest::ClientError& e) {
              throw rfbtest::ClientError(std::string(side == kCloud ? "cloud" : "TCP") +
                                         " viewer, update " + std::to_string(ms[side].size() + 1) +
                                         ": " + e.what());
            }
            ms[side].push_back(benchloop::usSince(t0) / 1000);
            updateBytes[side] += v.bytesIn() - before;
          }
          if (side == kCloud) rcvbufDrops += udpReceiveBufferDrops() - dropsBefore;
        }
      }
    }
    kernelLoss(0);
    // Both viewers end on the same frame, decoded alike (a frame that
    // differs from the last: the server sends only what changed).
    desktop.show(++frame);
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(rfb::Rect(0, 0, kW, kH));
    server.addUpdate(ui);
    for (auto& v : viewers) {
      v->extend();
      v->updateRequest(true, 0, 0, kW, kH);
      while (v->readMessage().type != 0) {
      }
    }
  } catch (rfbtest::ClientError& e) {
    kernelLoss(0);
    state.SkipWithError((std::string("an update did not arrive: ") + e.what()).c_str());
    return;
  }
  if (viewers[kCloud]->fb != viewers[kTcp]->fb || viewers[kCloud]->fb.empty()) {
    state.SkipWithError("the two viewers decoded different framebuffers");
    return;
  }
  const double c = bench::median(ms[kCloud]), t = bench::median(ms[kTcp]);
  state.counters["cloud_ms"] = c;
  state.counters["tcp_ms"] = t;
  state.counters["ratio"] = c / t;
  // The mean shows what the median hides: the updates that waited out a
  // retransmission time-out.
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
      sum += x;
    return sum / double(v.size());
  };
  state.counters["ratio_mean"] = mean(ms[kCloud]) / mean(ms[kTcp]);
  state.counters["cloud_p90_ms"] = bench::percentile(ms[kCloud], 0.9);
  state.counters["cloud_max_ms"] = bench::percentile(ms[kCloud], 1);
  state.counters["tcp_max_ms"] = bench::percentile(ms[kTcp], 1);
  state.counters["tcp_p90_ms"] = bench::percentile(ms[kTcp], 0.9);
  state.counters["update_kB"] =
      double(updateBytes[kCloud] + updateBytes[kTcp]) / double(ms[kCloud].size() + ms[kTcp].size()) /
      1000;
  state.counters["lost_cloud"] = serverLoss.lost() + viewerLoss.lost();
  // Only this program's datagrams in its own namespace.
  if (tcpLossy) state.counters["rcvbuf_drops_cloud"] = double(rcvbufDrops);
  std::string label = encoding == 0 ? "Raw" : "ZRLE";
  label += tcpLossy ? ", TCP at the same loss (nft)"
                    : (loss > 0 ? ", TCP without loss (" + net + ")" : ", no namespace (" + net + ")");
  state.SetLabel(label);

  viewers[kCloud].reset();
  viewers[kTcp].reset();
  benchloop::runUntil([] { return io::SctpIo::liveCount() == 0; }, std::chrono::seconds(5));
}

}  // namespace

BENCHMARK(cloudUpdates)
    ->Name("BM_CloudFramebufferUpdates")
    ->ArgNames({"loss", "encoding"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({0, 16})
    ->Args({1, 16})
    ->Args({5, 16})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
