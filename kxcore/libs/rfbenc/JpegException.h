#pragma once

#include "plat/Exception.h"

namespace rfb {

// A failure inside the JPEG library: "JPEG error: " and the library's text.
class JpegException : public plat::Exception {
 public:
  explicit JpegException(const char* libraryMessage) noexcept;
};

}  // namespace rfb
