#pragma once

namespace plat {
class Exception;
}

namespace io {

// A receiver registered with a port-keyed datagram switch.
class PacketAcceptor {
 public:
  // One whole received datagram, port prefix included; valid during the call.
  virtual void handlePacket(int length, const unsigned char* bytes) = 0;
  // A receive failure passed on by the switch.
  virtual void handleError(const plat::Exception& /*failure*/) {}
  virtual ~PacketAcceptor();
};

}  // namespace io
