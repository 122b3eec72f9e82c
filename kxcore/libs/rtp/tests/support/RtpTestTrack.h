#pragma once

#include <cstdint>
#include <vector>

#include "rtp/Track.h"

namespace rtp {

// A track that keeps every payload its sender hands it. Its host is a
// quiet stand-in: RTCP goes nowhere, negotiation requests are dropped.
class RtpTestTrack : public Track {
 public:
  struct Payload {
    bool endOfFrame;
    std::vector<uint8_t> bytes;
  };

  // Throws plat::Exception for a kind other than kindAudio or kindVideo.
  RtpTestTrack(int kind, const MediaFormat& format, int maxPayloadLen = 1200);
  ~RtpTestTrack() override;

  void sendPayload(bool endOfFrame, int length, const uint8_t* data) override {
    payloads.push_back({endOfFrame, std::vector<uint8_t>(data, data + length)});
  }
  int maxPayloadLen() const override { return maxPayloadLen_; }

  std::vector<Payload> payloads;

 private:
  int maxPayloadLen_;
};

}  // namespace rtp
