#pragma once

// The one exception of every TLS and certificate failure. Callers tell
// failures apart by the kind; the message is the kind's fixed text, then
// ": " and a detail when one is given.

#include "plat/Exception.h"

namespace ssl {

class SslException : public plat::Exception {
 public:
  enum Kind {
    kInvalidCertificate = 0,
    kNotYetValid = 1,
    kExpired = 2,
    kUnknownIssuer = 3,
    kSelfSignedNotTrusted = 4,
    kRevoked = 5,
    kUsage = 6,
    kWeakSignature = 7,
    kConnectionClosed = 8,
    kHostMismatch = 9,
    kNoCrlEndpoint = 10,
    kRevocationNotFetched = 11,
    kInvalidCrl = 12,
    kCrlNotYetValid = 13,
    kCrlExpired = 14,
    kCrlNotTrusted = 15,
    kTruncated = 16,
    kInvalidKey = 17,
    kInvalidOcsp = 18,
    kOcspNotYetValid = 19,
    kOcspExpired = 20,
    kOcspNotTrusted = 21,
    kOcspNotFetched = 22,
    kOcspWrongResponder = 23,
  };
  static constexpr int kKindCount = 24;

  explicit SslException(int kind, const char* detail = nullptr) noexcept;

  int kind() const noexcept { return kind_; }

  // Null outside 0 .. 23.
  static const char* kindText(int kind) noexcept;

 private:
  int kind_;
};

// kind with the library's error text for code as detail.
SslException makeSslException(int kind, int mbedtlsCode) noexcept;

}  // namespace ssl
