#pragma once

#include <vector>

#include "kxauth/UserPasswdVerifier.h"
#include "plat/String.h"

namespace kxauth {

// The verifiers in use. For each attempt it asks the verifiers that the
// connection's method texts name, in order, and answers the first session.
class UserPasswdVerifierMgr : public UserPasswdVerifier {
 public:
  // defaultVerifier: asked before all others; not owned; may be null.
  explicit UserPasswdVerifierMgr(UserPasswdVerifier* defaultVerifier = nullptr);
  ~UserPasswdVerifierMgr() override;

  const char* name() override { return nullptr; }
  bool needsUserName(SConn& conn) override;
  bool needsPassword(SConn& conn) override;
  // Asks the selected verifiers one after the other, each once the one
  // before has refused. Raises plat::Exception "Unknown verifier(s): %s"
  // when the texts name none.
  std::unique_ptr<Request> beginVerify(SConn& conn, const char* user, const char* password,
                                       Done done) override;

  // Adds (once) or removes a verifier; not owned.
  void enableVerifier(UserPasswdVerifier* verifier, bool enable);
  // The default first when asked for, then per text the first verifier of
  // that name.
  std::vector<UserPasswdVerifier*> selectVerifiers(bool includeDefault,
                                                   const std::vector<plat::String>& texts) const;
  const std::vector<UserPasswdVerifier*>& enabled() const { return verifiers; }

 private:
  class Chain;

  std::vector<UserPasswdVerifier*> verifiers;  // not owned
  UserPasswdVerifier* defaultVerifier;         // not owned; may be null
};

}  // namespace kxauth
