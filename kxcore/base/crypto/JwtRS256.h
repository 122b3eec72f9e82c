#pragma once

#include "crypto/Jwt.h"

namespace crypto {

class RsaPublicKey;

// A token signed with RSASSA-PKCS1-v1_5 and SHA-256 ("RS256"). The header's
// own algorithm field is not consulted: the class fixes the algorithm.
class JwtRS256 : public Jwt {
 public:
  explicit JwtRS256(const char* token) : Jwt(token) {}

  // True when the signature over "header.payload", exactly as received,
  // holds for key; false for a missing part, an undecodable signature or one
  // that does not verify. Claims such as the expiry are the caller's to
  // test.
  bool verify(const RsaPublicKey& key) const;
};

}  // namespace crypto
