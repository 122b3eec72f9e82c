#pragma once

// The check of a cloud sign-on token: an RS256 JSON web token signed with the
// cloud's key, issued for this server (aud) and for this very attempt (jti
// holds the nonce of the offer). Time is the wall clock of
// plat::TimerClock, so tests can set it.

#include <cstdint>

#include "crypto/RsaPublicKey.h"
#include "plat/SharedPtr.h"
#include "plat/json/JsonObject.h"

namespace cloudAuth {

class CapsTokenValidator {
 public:
  // Longest token accepted; the method-exchange message bounds it alike.
  static constexpr int kMaxTokenLength = 8192;
  // How far "iat" may lie ahead of our clock.
  static constexpr int64_t kIssueLeeway = 100000000;  // 10 s in 100-ns units

  // Keeps a copy of the key.
  explicit CapsTokenValidator(const crypto::RsaPublicKey& key) { key_.copy(key); }

  const crypto::RsaPublicKey& key() const { return key_; }

 private:
  crypto::RsaPublicKey key_;
};

// Checks the token and returns its claims; a plat::Exception names the first
// check that failed. The signature is always RS256 with the validator's key;
// a header naming any other algorithm is refused before it. expectedAudience
// null (a server without cloud credentials) matches no token.
plat::SharedPtr<plat::JsonObject> checkClaims(const CapsTokenValidator& validator,
                                              const char* token, const char* nonce,
                                              const char* expectedAudience);

}  // namespace cloudAuth
