#pragma once

#include "plat/Exception.h"

namespace crypto {

// Failure of an mbedtls call: the operation's text, ": " and the library's
// error text; type "MbedTls".
class MbedTlsException : public plat::Exception {
 public:
  MbedTlsException(const char* operation, int code) noexcept;
  // Our own failure in a library wrapper (code 0).
  MbedTlsException(plat::FmtTag, const char* format, ...) noexcept
      __attribute__((format(printf, 3, 4)));

  int code() const noexcept { return code_; }

 private:
  void appendLibraryText() noexcept;

  int code_;
};

}  // namespace crypto
