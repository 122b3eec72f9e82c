/*
 * Supplies the default for transports without a datagram switch.
 */
#include "io/IoTransportDetails.h"

#include "io/PortDgramSwitch.h"

namespace io {

plat::SharedPtr<PortDgramSwitch> IoTransportDetails::dgramSwitch() {
  return plat::SharedPtr<PortDgramSwitch>();
}

}  // namespace io
