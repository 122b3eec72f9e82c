#pragma once

#include "plat/Exception.h"

namespace io {

// A malformed endpoint text. The message is the text of the error key (one
// of the "io_error_endpoint_*" keys); type "EndpointInvalid".
class EndpointInvalid : public plat::Exception {
 public:
  // key: a static text.
  explicit EndpointInvalid(const char* key);
  const char* key() const noexcept { return key_; }

 private:
  const char* key_;  // not owned; static
};

}  // namespace io
