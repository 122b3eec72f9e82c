#pragma once

#include "plat/Exception.h"

namespace fops {

// The error texts carried by results and cancel messages: the failing
// exception's message and type, both empty on success. Operations take the
// error as any plat::Exception; this one stands for success or for a pair
// that arrived on the wire.
class ErrorPair : public plat::Exception {
 public:
  ErrorPair() noexcept {}
  ErrorPair(const char* text, const char* type) noexcept {
    setMessage(text);
    setType(type);
  }
};

// A failure shows in the message or in the type.
inline bool isError(const plat::Exception& e) {
  return e.message()[0] != '\0' || e.type()[0] != '\0';
}

}  // namespace fops
