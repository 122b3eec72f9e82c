#pragma once

// A plain datagram channel on a port-keyed switch: adds the 4-byte port
// prefix to what it sends and strips it from what it receives.

#include <stdint.h>

#include "io/Dgram.h"
#include "io/PacketAcceptor.h"
#include "plat/SharedPtr.h"

namespace io {

class PortDgramSwitch;

class PortDgram : public DgramWrapper, public PacketAcceptor {
 public:
  static constexpr int kHeaderLen = 4;

  PortDgram(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, int ownPort, int peerPort);
  ~PortDgram() override;

  int send(int count, const DgramBuf* bufs) override;
  // The payload of the datagram being delivered, once per delivery.
  DgramBuf receive() override;
  // Registered with the switch while a handler is set.
  void setHandler(DgramHandler* handler) override;

  int maxPayload() override { return maxPayloadLess(kHeaderLen); }
  int verifiedPayload() override { return verifiedPayloadLess(kHeaderLen); }
  void raiseVerifiedPayload(int bytes) override { raiseVerifiedPayloadLess(bytes, kHeaderLen); }
  int64_t bandwidth() override { return bandwidthLess(kHeaderLen); }

  void handlePacket(int length, const unsigned char* bytes) override;

 private:
  plat::SharedPtr<PortDgramSwitch> switch_;  // keeps inner alive
  DgramHandler* handler_ = nullptr;          // not owned
  uint32_t ownPort_;
  uint32_t peerPort_;
  DgramBuf current_;  // set only during a delivery
};

}  // namespace io
