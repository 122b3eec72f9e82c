#pragma once

// What a BBR model (io::BbrModel) asks of its sender. The model never
// touches the sender's queues: it only asks for bursts and reads the
// sender's counts. All calls come on the sender's thread.

#include <cstdint>

namespace io {

class BbrCallback {
 public:
  virtual ~BbrCallback();

  // Sends queued data within the congestion window, stopping at a packet
  // boundary once maxBytes are reached (so up to one packet more); returns
  // the bytes of data sent, 0 or more. now: monotonic, 100-ns units.
  virtual int sendPackets(int64_t now, int maxBytes) = 0;
  // Payload bytes of one full packet.
  virtual int payloadSize() = 0;
  // Data bytes sent and neither acknowledged nor declared lost.
  virtual int bytesInFlight() = 0;
  // Data bytes queued and never sent.
  virtual int bytesUnsent() = 0;
  // Data bytes marked for retransmission and not yet resent.
  virtual int bytesToRetransmit() = 0;
  // Packets sent and not yet acknowledged.
  virtual int packetsOutstanding() = 0;
  // One log line when the sender's log level is at least level.
  virtual void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
};

}  // namespace io
