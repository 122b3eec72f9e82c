#pragma once

#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/json/JsonValue.h"

namespace crypto {

// A compact JSON web token (RFC 7519) taken apart: three base64url parts
// joined by dots, each kept as received. Nothing here throws for bad input.
class Jwt {
 public:
  explicit Jwt(const char* token);
  virtual ~Jwt();
  Jwt(const Jwt&) = delete;
  Jwt& operator=(const Jwt&) = delete;

  // Header up to the first ".", payload up to the next, signature up to the
  // next ".", line feed or carriage return; a missing part is null.
  void setToken(const char* token);
  // All three parts present and each valid base64 (either alphabet).
  bool isWellFormed() const;
  // The payload as one JSON document; null when absent, not base64 or not
  // JSON.
  plat::SharedPtr<plat::JsonValue> claims() const;

 protected:
  // The parts, still base64url-encoded; null when missing.
  plat::String header;
  plat::String payload;
  plat::String signature;
};

}  // namespace crypto
