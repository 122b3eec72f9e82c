#include "RtpTestTrack.h"

#include <chrono>
#include <cstring>

#include "io/Dgram.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "rtp/TrackHost.h"
#include "rtp/VideoSender.h"

namespace rtp {

// The quiet host with an endpoint that files each datagram as a payload.
class RtpTestTrackHost : public TrackHost, public io::Dgram {
 public:
  explicit RtpTestTrackHost(int maxDatagram) : maxDatagram(maxDatagram) {}

  io::Dgram* dgram() override { return this; }
  const char* peerName() override { return ""; }
  int maxDatagramSize() override { return maxDatagram; }
  uint32_t newSsrc(const uint32_t*, size_t) override { return ++last; }
  void requestNegotiation(bool) override {}
  void sendRtcp(int, const uint8_t*, const char*) override {}
  void remoteOfferReceived(Track*) override {}
  // The test peer connection tells its callback itself.
  void trackRemoved(Track*) override {}
  void remoteStreamChanged(Track*) override {}

  int send(int count, const io::DgramBuf* bufs) override {
    if (track && track->sendError) throw plat::Exception(track->sendError);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++) bytes.insert(bytes.end(), bufs[i].data, bufs[i].data + bufs[i].len);
    if (bytes.size() < 12) return int(bytes.size());
    RtpTestTrack::Payload p;
    p.endOfFrame = (bytes[1] & 0x80) != 0;
    p.seq = uint16_t(bytes[2] << 8 | bytes[3]);
    p.bytes.assign(bytes.begin() + 12, bytes.end());
    if (track) track->payloads.push_back(std::move(p));
    return int(bytes.size());
  }
  io::DgramBuf receive() override { return {}; }
  void setHandler(io::DgramHandler*) override {}
  const char* peerEndpoint() override { return "test"; }
  const char* myEndpoint() override { return "test"; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}

 public:
  RtpTestTrack* track = nullptr;  // not owned; owns this
 private:
  int maxDatagram;
  uint32_t last = 0;
};

RtpTestTrackHostHolder::RtpTestTrackHostHolder(int maxDatagram)
    : testHost(std::make_unique<RtpTestTrackHost>(maxDatagram)) {}

RtpTestTrackHostHolder::~RtpTestTrackHostHolder() = default;

RtpTestTrack::RtpTestTrack(int kind, const MediaFormat& format, int maxPayloadLen)
    : RtpTestTrackHostHolder(maxPayloadLen + 12),
      Track(testHost.get(), kind, "RTP/AVPF"),
      maxPayloadLen_(maxPayloadLen) {
  testHost->track = this;
  setFormats({format});
  setFlags(flagSend);
}

RtpTestTrack::~RtpTestTrack() {
  // Closed, so that the sender leaves the source alone: the tests' sources
  // often go before their connections.
  setClosed();
}

int RtpTestTrack::sendFrames(int minFrames, int limitMs) {
  auto* vs = dynamic_cast<VideoSender*>(sender());
  if (!vs) return 0;
  // The thread's loop, made first: the sender starts timers at once.
  io::FdSelectManager* loop = dynamic_cast<io::FdSelectManager*>(io::FdManager::current());
  if (!loop) loop = &io::FdSelectManager::mainInstance();
  if (!vs->active()) vs->descriptionChanged();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  size_t acked = payloads.size();
  int frames = 0;
  uint32_t highest = vs->lastSentSeq();
  for (int pass = 0;; pass++) {
    // A source serves a waiting request from the loop.
    loop->processEvents(pass == 0 ? 0 : 5);
    if (payloads.size() > acked) {
      for (size_t i = acked; i < payloads.size(); i++) frames += payloads[i].endOfFrame;
      // Extended from the last one acknowledged, in serial order.
      highest += uint16_t(payloads.back().seq - uint16_t(highest));
      acked = payloads.size();
      vs->ack(plat::TimerClock::mono(), 0, highest, 0);
    }
    const bool idle = vs->queuedPackets() == 0 && vs->inFlightPackets() == 0;
    if (idle && frames >= minFrames &&
        (vs->state() == VideoSender::ST_GRABBING || !vs->encoder() || !vs->active()))
      return frames;
    if (std::chrono::steady_clock::now() > deadline) return -1;
  }
}

}  // namespace rtp
