#pragma once

// One cloud sign-on attempt: one message 24 from the viewer (status, token)
// and one back (the result byte).

#include <memory>
#include <string>
#include <vector>

#include "kxauth/SAuth.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/String.h"

namespace cloudAuth {

class SAuthCloudFactory;

class SAuthCloud : public kxauth::SAuth {
 public:
  enum Result : uint8_t { kAccepted = 0, kNoPermissions = 1, kRefused = 2, kAbandoned = 3 };

  // factory: not owned; outlives this (the validator is read from it per
  // attempt, so a key that arrives later counts). audience may be null.
  SAuthCloud(kxauth::SConn* conn, const char* nonce, const char* audience,
             const SAuthCloudFactory* factory);
  ~SAuthCloud() override;

  bool processMsg() override;

  const char* userDisplayId() const { return userDisplayId_.get(); }
  const std::vector<std::string>& groupIds() const { return groupIds_; }

 private:
  bool validateToken();
  // Null when no configured group grants anything.
  std::unique_ptr<kxauth::SSessionWithPerms> determinePermissions();
  void sendResult(Result r);

  plat::String nonce_;
  plat::String audience_;
  const SAuthCloudFactory* factory_;  // not owned
  plat::String token_;
  plat::String userDisplayId_;
  std::vector<std::string> groupIds_;
};

}  // namespace cloudAuth
