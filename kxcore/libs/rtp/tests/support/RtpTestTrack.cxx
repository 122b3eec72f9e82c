#include "RtpTestTrack.h"

#include "rtp/TrackHost.h"

namespace rtp {

namespace {

class QuietHost : public TrackHost {
 public:
  io::Dgram* dgram() override { return nullptr; }
  const char* peerName() override { return ""; }
  int maxDatagramSize() override { return 1212; }
  uint32_t newSsrc(const uint32_t*, size_t) override { return ++last; }
  void requestNegotiation(bool) override {}
  void sendRtcp(int, const uint8_t*, const char*) override {}
  void remoteOfferReceived(Track*) override {}
  // The test peer connection tells its callback itself.
  void trackRemoved(Track*) override {}
  void remoteStreamChanged(Track*) override {}

 private:
  uint32_t last = 0;
};

QuietHost quietHost;

}  // namespace

RtpTestTrack::RtpTestTrack(int kind, const MediaFormat& format, int maxPayloadLen)
    : Track(&quietHost, kind, "RTP/AVPF"), maxPayloadLen_(maxPayloadLen) {
  setFormats({format});
}

RtpTestTrack::~RtpTestTrack() = default;

}  // namespace rtp
