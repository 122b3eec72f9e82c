#pragma once

#include <vector>

#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "pubKey/UserKeyId.h"

namespace crypto {
class EcKey;
class RsaPublicKey;
}  // namespace crypto

namespace pubKey {

// The key presented in a signature attempt: exactly one of rsaKey and ecKey
// is set when the record is used.
struct UserPublicKey {
  plat::String user;
  plat::SharedPtr<crypto::RsaPublicKey> rsaKey;
  plat::SharedPtr<crypto::EcKey> ecKey;

  UserPublicKey();
  ~UserPublicKey();

  // The key's user name and its identifier of that kind: kSha256KeyId, any
  // other value the SPKI SHA-1 identifier.
  UserKeyId keyId(int kind) const;
  // Appends the SHA-256 record, then the SPKI SHA-1 record, both with
  // userName, or with the key's own user name when it is null.
  void appendKeyIds(std::vector<plat::SharedPtr<UserKeyId>>& ids,
                    const char* userName = nullptr) const;
};

}  // namespace pubKey
