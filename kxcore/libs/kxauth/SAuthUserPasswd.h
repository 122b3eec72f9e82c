#pragma once

#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"

namespace kxauth {

class UserPasswdVerifier;

// Method 1: the viewer sends a user name and a password (message 24: two
// NUL-terminated 256-byte fields), which the verifier judges. A rejection
// ends the connection; the method never fails softly.
class SAuthUserPasswd : public SAuth {
 public:
  static constexpr int kFieldSize = 256;

  // conn, verifier: not owned; outlive this.
  SAuthUserPasswd(SConn* conn, UserPasswdVerifier* verifier);
  ~SAuthUserPasswd() override;

  bool processMsg() override;

 private:
  UserPasswdVerifier* verifier;  // not owned
};

// Registers under method 1; the offer data are two bytes: the verifier
// needs a user name, the verifier needs a password.
class SAuthUserPasswdFactory : public SAuthFactory {
 public:
  // mgr, verifier: not owned; outlive this.
  SAuthUserPasswdFactory(SAuthFactoryMgr* mgr, UserPasswdVerifier* verifier);
  ~SAuthUserPasswdFactory() override;

  SAuth* create(uint32_t method, SConn* conn, int dataLength, const uint8_t* data) override;
  bool writeOffer(uint32_t method, SConn* conn, rdr::OutStream& os) override;

 private:
  UserPasswdVerifier* verifier;  // not owned
};

}  // namespace kxauth
