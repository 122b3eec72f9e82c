#pragma once

// A datagram endpoint shared by several receivers, each registered under a
// pair of ports. A connection running over a switch offers it as its
// transport details, which is how a listener finds the endpoint (and so the
// peer address) under an accepted connection.

#include "io/IoTransportDetails.h"

namespace io {

class Dgram;
class PacketAcceptor;

class DgramSwitch : public IoTransportDetails {
 public:
  ~DgramSwitch() override;
  // acceptor: not owned; registered under (ownPort, peerPort) while add.
  virtual void registerAcceptor(PacketAcceptor* acceptor, int ownPort, int peerPort, bool add) = 0;
  // The endpoint under the switch, through which its users send.
  virtual Dgram* dgram() = 0;
};

}  // namespace io
