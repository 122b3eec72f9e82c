#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "kxauth/UserPasswdVerifier.h"
#include "plat/String.h"
#include "rfb/SSecType.h"

namespace kxauth {
class SSession;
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
  void answered(std::unique_ptr<kxauth::SSession> session, std::exception_ptr error);
  void forgetCredentials();

  kxauth::UserPasswdVerifier* verifier_;  // not owned
  Step state_;
  std::unique_ptr<kxauth::UserPasswdVerifier::Request> request_;
  std::unique_ptr<kxauth::SSession> verdict_;
  std::exception_ptr error_;
  bool answered_ = false;
  bool waiting_ = false;  // input suspended for the answer
  plat::String user_;
  plat::String password_;
};

}  // namespace rfbsec
