#pragma once

// Keeps the process-wide DSCP marking of new sockets in step with the Dscp
// parameter (0 to 63; 0 leaves sockets untouched). The server's DSCP module
// makes one.

#include "plat/ParameterChangedCallback.h"

namespace plat {
class IntParameter;
}  // namespace plat

namespace io {

class DscpSetter : public plat::ParameterChangedCallback {
 public:
  // Registers with Dscp and applies its current value.
  DscpSetter();
  ~DscpSetter() override;
  DscpSetter(const DscpSetter&) = delete;
  DscpSetter& operator=(const DscpSetter&) = delete;

  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  static plat::IntParameter& dscpParameter();
};

}  // namespace io
