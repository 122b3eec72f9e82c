#pragma once

#include "plat/Exception.h"

namespace rfb {

// The peer is not the one the connection expects: its key does not match
// the identity the connection was set up with. Type "BadId".
class BadIdException : public plat::Exception {
 public:
  explicit BadIdException(const char* text) noexcept;
};

}  // namespace rfb
