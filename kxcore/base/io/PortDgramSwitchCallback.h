#pragma once

namespace io {

class PortDgramSwitch;

// The owner of a switch, told when no association is left on it.
class PortDgramSwitchCallback {
 public:
  virtual void noAssociations(PortDgramSwitch* dgramSwitch) = 0;

 protected:
  ~PortDgramSwitchCallback() = default;
};

}  // namespace io
