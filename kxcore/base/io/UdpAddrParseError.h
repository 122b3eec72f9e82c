#pragma once

#include "plat/Exception.h"

namespace io {

// A configured UDP listen address that does not parse, kept apart from other
// listening failures so the caller can report it as a configuration error.
class UdpAddrParseError : public plat::Exception {
 public:
  explicit UdpAddrParseError(const char* text) noexcept : plat::Exception(text) {
    setType("UdpAddrParseError");
  }
};

}  // namespace io
