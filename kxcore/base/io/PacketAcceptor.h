#pragma once

namespace plat {
class Exception;
}

namespace io {

class IpInfo;

// A receiver registered with a port-keyed datagram switch.
class PacketAcceptor {
 public:
  // One whole received datagram, port prefix included; valid during the call.
  virtual void handlePacket(int length, const unsigned char* bytes) = 0;
  // A receive failure passed on by the switch.
  virtual void handleError(const plat::Exception& /*failure*/) {}
  virtual ~PacketAcceptor();
};

// A receiver of datagrams from many peers that needs to know which one
// sent each (a TURN relayed endpoint's user, a shared socket's user).
class IpPacketAcceptor {
 public:
  // One whole received datagram from source; both valid during the call.
  virtual void handlePacket(int length, const unsigned char* bytes, const IpInfo& source) = 0;
  virtual void handleError(const plat::Exception& /*failure*/) {}
  virtual ~IpPacketAcceptor();
};

}  // namespace io
