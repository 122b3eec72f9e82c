// A changing 1080p screen through the whole RTP video sender (grab, copy,
// packetiser, RFB encoder, send queue, BBR pacing) against the encoder
// alone, each writing its RTP packets to the same UDP socket on loopback.
// The screen changes every frame: the shared frames in turn, each sent
// whole. A viewer socket drains the datagrams; for the sender it also
// acknowledges them as a receiver report would, so that the congestion
// window opens as on a fast path.
//
// The two sides run in turns in every iteration on the same frame, their
// order swapped each time. Counters: ours_fps and alone_fps (from the
// median frame times), x_alone (our time over the encoder's), kB_frame.
// For JPEG the ours_fps counter answers whether one core keeps up with 60
// frames per second (the threaded packetiser encodes on a second core).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "BenchStats.h"
#include "io/FdSelectManager.h"
#include "io/UdpDgram.h"
#include "plat/Configuration.h"
#include "plat/TimerClock.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/UpdateInfo.h"
#include "rfb/VideoEncoderFactoryRfb.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/encoderRegistry.h"
#include "rtp/Track.h"
#include "rtp/TrackHost.h"
#include "rtp/VideoEncoderCallback.h"
#include "rtp/VideoSender.h"
#include "rtp/VideoSource.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDatagram = 1212;

// Two UDP sockets on loopback connected to each other.
struct SocketPair {
  SocketPair() {
    for (int& fd : fds) {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      int big = 8 << 20;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    }
    for (int i = 0; i < 2; i++) {
      sockaddr_in a = {};
      socklen_t len = sizeof(a);
      getsockname(fds[1 - i], reinterpret_cast<sockaddr*>(&a), &len);
      connect(fds[i], reinterpret_cast<sockaddr*>(&a), len);
    }
  }
  int fds[2];  // server's (handed to its UdpDgram), viewer's
};

// The viewer's end: reads what waits, noting the bytes, the highest
// sequence number and whether a packet ended a frame.
struct ViewerSocket {
  explicit ViewerSocket(int fd) : fd(fd) {}
  ~ViewerSocket() { close(fd); }
  void drain() {
    uint8_t buf[2048];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n < 12) return;
      bytes += size_t(n);
      const uint16_t seq = uint16_t(buf[2] << 8 | buf[3]);
      highest += uint16_t(seq - uint16_t(highest));
      if (buf[1] & 0x80) frameEnds++;
    }
  }
  int fd;
  size_t bytes = 0;
  uint32_t highest = 0xFFFFFFFF;
  int frameEnds = 0;
};

class Host : public rtp::TrackHost {
 public:
  explicit Host(io::Dgram* d) : d(d) {}
  io::Dgram* dgram() override { return d; }
  const char* peerName() override { return "bench"; }
  int maxDatagramSize() override { return kDatagram; }
  uint32_t newSsrc(const uint32_t*, size_t) override { return 4242; }
  void requestNegotiation(bool) override {}
  void sendRtcp(int, const uint8_t*, const char*) override {}
  void remoteOfferReceived(rtp::Track*) override {}
  void trackRemoved(rtp::Track*) override {}
  void remoteStreamChanged(rtp::Track*) override {}

 private:
  io::Dgram* d;  // not owned
};

// A negotiated sending video track without SDP.
class BenchTrack : public rtp::Track {
 public:
  BenchTrack(rtp::TrackHost* host, const rtp::MediaFormat& f) : Track(host, kindVideo, "RTP/AVPF") {
    setFormats({f});
    setFlags(flagSend);
  }
};

// Hands out the whole screen once it was told the screen changed.
class ScreenSource : public rtp::VideoSource {
 public:
  explicit ScreenSource(rfb::PixelBuffer* pb) : pb(pb) {}
  void changed() {
    pending = true;
    if (rtp::VideoSourceCallback* cb = waiting) {
      waiting = nullptr;
      serve(cb);
    }
  }
  void startVideo(rtp::VideoSourceCallback* cb) override {
    if (pending)
      serve(cb);
    else
      waiting = cb;
  }
  void regionLost(const rfb::Region&, bool, bool) override {}
  rfb::Rect rect() override { return pb->getRect(); }
  void setPixelFormatFromVideo(const rfb::PixelFormat&) override {}
  rfb::PixelFormat pixelFormat() override { return pb->getPF(); }
  void stopVideo() override { waiting = nullptr; }

 private:
  void serve(rtp::VideoSourceCallback* cb) {
    pending = false;
    rfb::UpdateInfo info;
    info.changed = rfb::Region(pb->getRect());
    cb->frameGrabbed(*pb, *pb, info);
  }
  rfb::PixelBuffer* pb;
  rtp::VideoSourceCallback* waiting = nullptr;
  bool pending = false;
};

class FactoryOwner : public rfb::VideoEncoderFactoryRfb::Callback {
 public:
  FactoryOwner(rfb::PixelBuffer* pb, int encoding) : pb(pb), encoding(encoding) {}
  std::vector<int> supportedEncodings() override { return {encoding}; }
  rfb::PixelFormat videoPixelFormat() override { return pb->getPF(); }
  rfb::Rect videoRect() override { return pb->getRect(); }
  int videoPreferredEncoding() override { return encoding; }

 private:
  rfb::PixelBuffer* pb;
  int encoding;
};

// The encoder alone: each payload behind an RTP header, straight out.
class RtpWriterAlone : public rtp::VideoEncoderCallback {
 public:
  explicit RtpWriterAlone(io::Dgram* d) : d(d) {}
  void payloadReady(bool end, void*, int length, const uint8_t* data, const rfb::Region&,
                    bool) override {
    uint8_t pkt[1500];
    pkt[0] = 0x80;
    pkt[1] = uint8_t((end ? 0x80 : 0) | 96);
    pkt[2] = uint8_t(seq >> 8);
    pkt[3] = uint8_t(seq);
    std::memset(pkt + 4, 0, 8);
    std::memcpy(pkt + 12, data, size_t(length));
    seq++;
    io::DgramBuf b{int32_t(12 + length), pkt};
    d->send(1, &b);
  }

 private:
  io::Dgram* d;  // not owned
  uint16_t seq = 0;
};

void senderVsEncoderAlone(benchmark::State& state, int encoding, const char* packetiser) {
  const std::vector<std::string> frames = bench::frameNames();
  plat::Configuration::global()->setParam("_VideoPacketiserType", packetiser, 10);
  rfb::registerEncoders();
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  std::vector<rfb::ManagedPixelBuffer*> screens;  // the cache's
  for (const std::string& f : frames)
    if (rfb::ManagedPixelBuffer* pb = bench::screenPixelBuffer(f)) screens.push_back(pb);
  if (screens.empty()) {
    state.SkipWithError(bench::missingFrameText("no frames").c_str());
    return;
  }
  rfb::ManagedPixelBuffer desktop(screens[0]->getPF(), screens[0]->getRect());
  const size_t frameBytes = bench::kFramePixels * 4;

  SocketPair sockets;
  io::UdpDgram server(sockets.fds[0]);
  ViewerSocket viewer(sockets.fds[1]);
  Host host(&server);
  const std::string fmtp = "enc=" + std::to_string(encoding);
  rtp::MediaFormat mf{96, 100000, "RFB", std::nullopt, fmtp};
  BenchTrack track(&host, mf);
  ScreenSource source(&desktop);
  FactoryOwner owner(&desktop, encoding);
  rfb::VideoEncoderFactoryRfb factory(&owner);
  auto* sender = new rtp::VideoSender(&track, &source, &factory);
  track.setSender(std::unique_ptr<rtp::Sender>(sender));
  sender->descriptionChanged();

  RtpWriterAlone writer(&server);
  rfb::VideoEncoderRfb alone(&writer, mf, encoding);
  rtp::VideoFrame f;
  f.pb = f.nativePb = &desktop;
  f.changed = rfb::Region(desktop.getRect());
  f.maxPayloadLen = kDatagram - 12;

  const auto runOurs = [&] {
    const int ends = viewer.frameEnds;
    source.changed();
    while (viewer.frameEnds == ends || sender->state() == rtp::VideoSender::ST_ENCODING ||
           sender->queuedPackets() > 0) {
      loop.processEvents(0);
      viewer.drain();
      sender->ack(plat::TimerClock::mono(), 1000, viewer.highest, 0);
    }
  };
  const auto runAlone = [&] {
    alone.startFrame(f);
    int pixels;
    while (!alone.encode(&pixels)) {
    }
    viewer.drain();
  };
  // The first frame sets the encoders up and opens the window.
  std::memcpy(desktop.getData(), screens[0]->getData(), frameBytes);
  runOurs();
  runAlone();

  std::vector<double> ours, yardstick;
  size_t bytesBefore = 0, ourBytes = 0;
  size_t n = 1;
  for (auto _ : state) {
    std::memcpy(desktop.getData(), screens[n % screens.size()]->getData(), frameBytes);
    const bool oursFirst = n % 2 == 0;
    n++;
    for (int side = 0; side < 2; side++) {
      const bool isOurs = (side == 0) == oursFirst;
      bytesBefore = viewer.bytes;
      const Clock::time_point t0 = Clock::now();
      if (isOurs)
        runOurs();
      else
        runAlone();
      const Clock::time_point t1 = Clock::now();
      (isOurs ? ours : yardstick).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      if (isOurs) ourBytes += viewer.bytes - bytesBefore;
    }
  }
  const double o = bench::median(ours), a = bench::median(yardstick);
  state.counters["ours_fps"] = o > 0 ? 1000 / o : 0;
  state.counters["alone_fps"] = a > 0 ? 1000 / a : 0;
  state.counters["x_alone"] = a > 0 ? o / a : 0;
  state.counters["kB_frame"] = ours.empty() ? 0 : double(ourBytes) / double(ours.size()) / 1024;
  track.setSender(nullptr);
  plat::Configuration::global()->findParam("_VideoPacketiserType")->unset(10, false);
}

int registerAll() {
  const struct {
    const char* name;
    int number;
  } encodings[] = {{"ZRLE", 16}, {"JPEG", 21}};
  for (const auto& e : encodings)
    for (const char* kind : {"Threaded", "Timer"}) {
      std::string n = std::string("videoSender1080p_vsEncoderAlone/") + e.name + "/" + kind;
      benchmark::RegisterBenchmark(n.c_str(), senderVsEncoderAlone, e.number, kind)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(60);
    }
  return 0;
}
const int registered = registerAll();

}  // namespace
