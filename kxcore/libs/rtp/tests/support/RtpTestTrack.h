#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtp/Track.h"

namespace rtp {

class RtpTestTrackHost;

// Made before the track that uses it.
struct RtpTestTrackHostHolder {
  explicit RtpTestTrackHostHolder(int maxDatagram);
  ~RtpTestTrackHostHolder();
  std::unique_ptr<RtpTestTrackHost> testHost;
};

// A sending track whose datagrams land in a list: the RTP packets the
// sender writes become payloads (the 12-byte header taken off, the marker
// ending a frame). Its host is a quiet stand-in otherwise: RTCP goes
// nowhere, negotiation requests are dropped.
class RtpTestTrack : private RtpTestTrackHostHolder, public Track {
 public:
  struct Payload {
    bool endOfFrame;
    std::vector<uint8_t> bytes;
    uint16_t seq = 0;
  };

  // Throws plat::Exception for a kind other than kindAudio or kindVideo.
  RtpTestTrack(int kind, const MediaFormat& format, int maxPayloadLen = 1200);
  ~RtpTestTrack() override;

  int maxPayloadLen() const override { return maxPayloadLen_; }

  // Runs the event loop of the thread until a video sender on this track
  // has finished at least minFrames frames and waits for the source to
  // change with nothing queued or in flight, acknowledging each packet as
  // it arrives (the track is negotiated first when the sender is not
  // sending yet). Returns the frames finished, or -1 when limitMs passed
  // first.
  int sendFrames(int minFrames = 0, int limitMs = 10000);
  // Sends fail with this text while it is set.
  const char* sendError = nullptr;

  std::vector<Payload> payloads;

 private:
  int maxPayloadLen_;
};

}  // namespace rtp
