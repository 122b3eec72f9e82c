#pragma once

#include "rtp/Sender.h"

namespace rtp {

// A sender that hands payloads to its track (Track::sendPayload) and takes
// no part in the RTCP of the track: no formats of its own, no reports.
class TrackSender : public Sender {
 public:
  void descriptionChanged() override {}
  void pauseStateChanged() override {}
  void addOffer(SdpMedia&, int&) override {}
  void ack(int64_t, int64_t, uint32_t, int32_t) override {}
  void nack(int, const uint16_t*) override {}
  void fullIntraRequest(int, const uint32_t*) override {}
  bool senderInfo(int&, uint32_t&, uint32_t&) override { return false; }
};

}  // namespace rtp
