#pragma once

#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace pubKey {

class PubkeyRevocationChecker;

// One key registered for a user. A copy has its own identifiers and name
// and shares the revocation checker.
struct AuthorizedKey {
  plat::MBuf<unsigned char> sha256Id;    // or empty
  plat::MBuf<unsigned char> spkiSha1Id;  // or empty
  plat::String name;                     // label of the key, may be null
  // Named to a viewer that asks for the keys of the key's user.
  bool advertize = false;
  // Null when the key needs no revocation check.
  plat::SharedPtr<PubkeyRevocationChecker> revocationChecker;

  AuthorizedKey();
  AuthorizedKey(const AuthorizedKey& other);
  AuthorizedKey& operator=(const AuthorizedKey& other);
  AuthorizedKey(AuthorizedKey&& other) noexcept;
  AuthorizedKey& operator=(AuthorizedKey&& other) noexcept;
  ~AuthorizedKey();
};

}  // namespace pubKey
