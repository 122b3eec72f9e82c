#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "kxauth/UserPasswdVerifier.h"
#include "kxauth/VerifyStep.h"
#include "plat/String.h"
#include "rfb/SSecType.h"

namespace kxauth {
class SSession;
}
namespace plat {
class LogSrc;
}

namespace rfbsec {

// The user-name-and-password step of the RA2 types, over the connection's
// current (encrypted) streams: the server sends a mode byte (0 none, 1 user
// name and password, 2 password only, 3 user name only); for modes 1-3 the
// viewer answers with both as u8-length strings (an unwanted one empty).
// The verifier's session goes to the connection; a refusal is a ConnClose.
// While the verifier works the connection reads no input.
class SSecTypeUserPasswd : public rfb::SSecType {
 public:
  // verifier: not owned; outlives this.
  SSecTypeUserPasswd(uint32_t number, rfb::SProto* owner, kxauth::UserPasswdVerifier* verifier);
  // Cancels a check under way: its answer reaches nobody.
  ~SSecTypeUserPasswd() override;

  bool processMsg() override;
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;

 private:
  using Step = bool (SSecTypeUserPasswd::*)();
  bool sendMode();
  bool readCredentials();
  bool verify();
  bool awaitVerdict();
  void forgetCredentials();

  kxauth::UserPasswdVerifier* verifier_;  // not owned
  Step state_;
  kxauth::VerifyStep verify_;
  plat::String user_;
  plat::String password_;
};

// The verdict of a security type's password check, once it came (false
// before). install(session) puts the session in force and tells whether
// the connection has one now; if not, the rejection is logged with user
// and raised as kxauth::AuthFailure. A failure of the check is logged in
// full and raised as kxauth::AuthError; an rfb::ConnClose passes as it is.
bool takePasswordVerdict(kxauth::VerifyStep& step, const char* user, plat::LogSrc& log,
                         const std::function<bool(kxauth::SSession*)>& install);

}  // namespace rfbsec
