#pragma once

#include "plat/Exception.h"
#include "plat/String.h"

namespace io {

// A failed getaddrinfo or getnameinfo: "%s: '%s' (%d)" with the call, the
// system's text for the code and the code; type "GetAddrInfo".
class GetAddrInfoException : public plat::Exception {
 public:
  GetAddrInfoException(const char* call, int code) noexcept;

  // The EAI_* code.
  int error() const noexcept { return error_; }
  // The text shown to users: the io texts for EAI_NONAME, EAI_AGAIN and
  // EAI_NODATA, the message otherwise.
  plat::String localisedMessage() const;

 private:
  int error_;
};

}  // namespace io
