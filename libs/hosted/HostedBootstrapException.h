#pragma once

#include "hosted/HostedException.h"

namespace hosted {

// A failure of the bootstrap walk or of one bootstrap attempt (service
// Bootstrap). "BTPNoBootstrap" and "BTPBootstrapLimit" carry their own
// default messages.
class HostedBootstrapException : public HostedException {
 public:
  // errorName and message may be null.
  HostedBootstrapException(const char* errorName, const char* message) noexcept;
  // From a caught failure: an HTTP status gives its name, a proxy failure
  // its kind, anything else is "Network".
  explicit HostedBootstrapException(const plat::Exception& cause) noexcept;
};

}  // namespace hosted
