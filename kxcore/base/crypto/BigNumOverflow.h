#pragma once

#include "plat/Exception.h"

namespace crypto {

// A number on a stream that does not fit its field, or is zero where a key
// number is expected. Untyped.
class BigNumOverflow : public plat::Exception {
 public:
  explicit BigNumOverflow(const char* text) noexcept : plat::Exception(text) {}
};

}  // namespace crypto
