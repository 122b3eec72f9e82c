#pragma once

#include <cstdint>

#include "rtp/SenderOrReceiver.h"

namespace rtp {

// What a track's sender implements (video or audio). Times are monotonic,
// in 100-ns units.
class Sender : public SenderOrReceiver {
 public:
  // A receiver report block about the track's SSRC; latency is its round
  // trip.
  virtual void ack(int64_t now, int64_t latency, uint32_t highestSeq, int32_t cumulativeLost) = 0;
  // The sequence numbers of a generic NACK, ascending in serial order.
  virtual void nack(int count, const uint16_t* seqs) = 0;
  // The SSRCs of a full intra request.
  virtual void fullIntraRequest(int count, const uint32_t* ssrcs) = 0;
  // Data for a sender report; false when there is nothing to report.
  virtual bool senderInfo(int& clockRate, uint32_t& packets, uint32_t& octets) = 0;
};

}  // namespace rtp
