#pragma once

namespace pubKey {

class PubkeyRevocationCheckerCallback;

// The revocation check of one registered key; its single answer goes to the
// callback.
class PubkeyRevocationChecker {
 public:
  virtual void check(PubkeyRevocationCheckerCallback* callback) = 0;
  virtual ~PubkeyRevocationChecker() = default;
};

}  // namespace pubKey
