/*
 * Builds the message of a TLS or certificate failure from the fixed text of its kind and an
 * optional detail. makeSslException uses the crypto library's own error text as that detail.
 */
#include "ssl/SslException.h"

#include <mbedtls/error.h>

#include "plat/String.h"

namespace ssl {

namespace {

// Indexed by Kind, so the order must follow the enumerators: entry 9 is the host mismatch text
// because kHostMismatch is 9. A missing entry would still compile and leave a null at the end.
const char* const kKindTexts[SslException::kKindCount] = {
    "X.509 Error: Invalid certificate",
    "X.509 Error: Certificate not yet valid",
    "X.509 Error: Certificate expired",
    "X.509 Error: Unknown issuer or bad signature",
    "X.509 Error: Self-signed certificate not trusted",
    "X.509 Error: Certificate revoked",
    "X.509 Error: Certificate usage not correct",
    "X.509 Error: Signature does not meet minimum strength requirements",
    "SSL Error: SSL Connection Closed",
    "SSL Error: SSL certificate does not match intended host",
    "X.509 Error: The CRL distribution points do not contain a supported endpoint",
    "X.509 Error: Revocation information could not be fetched",
    "X.509 Error: Invalid CRL",
    "X.509 Error: CRL not yet valid",
    "X.509 Error: CRL expired",
    "X.509 Error: CRL not trusted",
    "SSL Error: Underlying stream truncated",
    "X.509 Error: Invalid key",
    "X.509 Error: Invalid OCSP response",
    "X.509 Error: OCSP response not yet valid",
    "X.509 Error: OCSP response expired",
    "X.509 Error: OCSP response not trusted",
    "X.509 Error: OCSP response could not be fetched",
    "X.509 Error: OCSP responser is not a responder for this certificate",
};

}  // namespace

// A kind outside the table keeps its number but gets an empty message, and its detail is dropped
// as well.
SslException::SslException(int kind, const char* detail) noexcept : kind_(kind) {
  const char* text = kindText(kind);
  msg_[0] = '\0';
  if (text) plat::strCatSafe(msg_, kMessageSize, text);
  if (detail && text && *text) {
    plat::strCatSafe(msg_, kMessageSize, ": ");
    plat::strCatSafe(msg_, kMessageSize, detail);
  }
}

const char* SslException::kindText(int kind) noexcept {
  if (kind < 0 || kind >= kKindCount) return nullptr;
  return kKindTexts[kind];
}

SslException makeSslException(int kind, int mbedtlsCode) noexcept {
  char text[plat::Exception::kMessageSize];
  // The text is written to a local buffer, which is enough because the constructor appends it to
  // the exception's own message.
  mbedtls_strerror(mbedtlsCode, text, sizeof(text));
  return SslException(kind, text);
}

}  // namespace ssl
