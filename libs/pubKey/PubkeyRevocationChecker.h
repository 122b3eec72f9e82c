#pragma once

// The revocation check of one registered key: started once, answered once.

#include "plat/Exception.h"

namespace pubKey {

class PubkeyRevocationCheckerCallback {
 public:
  virtual ~PubkeyRevocationCheckerCallback();
  // Null: not revoked (or its status need not be known); kxauth::AuthFailure:
  // revoked; anything else: the status could not be established. e is valid
  // during the call only. The checker may be destroyed from here.
  virtual void revocationResult(const plat::Exception* e) = 0;
};

class PubkeyRevocationChecker {
 public:
  // callback: not owned; called exactly once, before check returns or later
  // from the main thread's event loop. Once per checker.
  virtual void check(PubkeyRevocationCheckerCallback* callback) = 0;
  virtual ~PubkeyRevocationChecker();
};

}  // namespace pubKey
