#pragma once

#include <exception>
#include <memory>

#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/UserPasswdVerifier.h"
#include "kxauth/VerifyStep.h"
#include "plat/String.h"

namespace kxauth {

// Method 1: the viewer sends a user name and a password (message 24: two
// NUL-terminated 256-byte fields), which the verifier judges. A rejection
// ends the connection; the method never fails softly. While the verifier
// works the connection reads no input.
class SAuthUserPasswd : public SAuth {
 public:
  static constexpr int kFieldSize = 256;

  // conn, verifier: not owned; outlive this.
  SAuthUserPasswd(SConn* conn, UserPasswdVerifier* verifier);
  // Cancels a check under way: its answer reaches nobody.
  ~SAuthUserPasswd() override;

  bool processMsg() override;

 private:
  // Reads the fields and starts the check; false while input is missing.
  bool readCredentials();
  // The verifier's answer, once it came: the session, or the failure.
  bool takeVerdict();
  void forgetCredentials();

  UserPasswdVerifier* verifier;  // not owned
  VerifyStep verify_;
  plat::String user_;
  plat::String password_;
  bool started_ = false;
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
