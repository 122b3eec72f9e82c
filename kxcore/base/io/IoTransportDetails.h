#pragma once

#include "plat/SharedPtr.h"

namespace io {

class PortDgramSwitch;

// What a connection's transport offers beyond its streams (a datagram
// association's switch, for instance); each transport derives its own.
class IoTransportDetails {
 public:
  virtual ~IoTransportDetails();
  // The port-keyed switch under the connection, through which further
  // datagram channels share its association; empty when there is none.
  virtual plat::SharedPtr<PortDgramSwitch> dgramSwitch();
};

}  // namespace io
