#pragma once

namespace io {

// What a connection's transport offers beyond its streams (a datagram
// association's switch, for instance); each transport derives its own.
class IoTransportDetails {
 public:
  virtual ~IoTransportDetails();
};

}  // namespace io
