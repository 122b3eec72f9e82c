/*
 * Builds exception messages for mbedtls failures, adding the library's own text when there is an
 * error code.
 */
#include "crypto/MbedTlsException.h"

#include <mbedtls/error.h>

#include <cstdarg>
#include <cstring>

namespace crypto {

MbedTlsException::MbedTlsException(const char* operation, int code) noexcept
    : plat::Exception(operation), code_(code) {
  setType("MbedTls");
  if (code_ != 0) appendLibraryText();
}

MbedTlsException::MbedTlsException(plat::FmtTag, const char* format, ...) noexcept : code_(0) {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setType("MbedTls");
}

void MbedTlsException::appendLibraryText() noexcept {
  char text[kMessageSize];
  mbedtls_strerror(code_, text, sizeof(text));
  // An empty operation text gets no separator, so the message then starts with the library's text.
  if (msg_[0]) appendf(": ");
  appendf("%s", text);
}

}  // namespace crypto
