#pragma once

// The security packages of single sign-on: a factory names the packages
// it serves and makes one acceptor per attempt, which consumes the
// viewer's tokens and answers them until it has authenticated the viewer.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "kxauth/StepWait.h"
#include "plat/String.h"
#include "plat/StringList.h"

namespace kxauth {
class SConn;
class SSessionWithPerms;
}  // namespace kxauth

namespace plat {
class Exception;
class LogSrc;
}  // namespace plat

namespace sso {

// A token step under way; destroying it drops its answer.
class AcceptRequest {
 public:
  virtual ~AcceptRequest() = default;
};
// What a token step gave: the session (null while the exchange goes on)
// and the reply token, or the step's failure.
using AcceptDone = std::function<void(std::unique_ptr<kxauth::SSessionWithPerms> session,
                                      std::vector<uint8_t> reply, std::exception_ptr error)>;

class Acceptor {
 public:
  virtual ~Acceptor() = default;
  // The name of the server's principal that viewers ask a ticket for;
  // null when the package has none.
  virtual plat::String principal() = 0;
  // One token of the viewer (copied as needed). done gets the token to
  // send back (empty: none) with a null session while the exchange goes
  // on, the session once the viewer is authenticated, or the refusal
  // (kxauth::AuthFailure, kxauth::AuthDenied, or any plat::Exception). It
  // runs from inside this call, or later on the loop while the request
  // lives.
  virtual std::unique_ptr<AcceptRequest> beginAcceptToken(size_t length, const uint8_t* token,
                                                          AcceptDone done) = 0;
  // What an acceptor needs before its principal and first token (its
  // context), readied without blocking the loop: done gets the failure
  // that skips the package, or null. It runs from inside this call, or
  // later on the loop while the request lives. The exchanges call it once,
  // right after createAcceptor; the default answers at once.
  virtual std::unique_ptr<AcceptRequest> beginOpen(std::function<void(std::exception_ptr)> done);
};

// An acceptor that answers at once: acceptToken decides on the calling
// thread.
class AcceptorSync : public Acceptor {
 public:
  // reply: replaced by the token to send back. Null while the exchange
  // goes on; the session once the viewer is authenticated. A refusal
  // raises.
  virtual std::unique_ptr<kxauth::SSessionWithPerms> acceptToken(size_t length,
                                                                 const uint8_t* token,
                                                                 std::vector<uint8_t>& reply) = 0;
  // Calls acceptToken and done before it returns; no request is left.
  std::unique_ptr<AcceptRequest> beginAcceptToken(size_t length, const uint8_t* token,
                                                  AcceptDone done) final;
};

class AcceptorFactory {
 public:
  virtual ~AcceptorFactory() = default;
  // The package names this factory serves ("Kerberos").
  virtual plat::StringList packages() = 0;
  // A new acceptor of the package for conn (not owned). An unknown package
  // raises plat::Exception "Unknown package \"%s\"".
  virtual std::unique_ptr<Acceptor> createAcceptor(kxauth::SConn* conn, const char* package) = 0;
};

// One token step of an exchange that reads no input while the acceptor
// works: start, then take once reading resumes. Destroying it drops a step
// under way.
class TokenStep {
 public:
  // suspend(true) stops the exchange's reading, suspend(false) resumes it
  // from the event loop. The session once the viewer is authenticated must
  // grant something (else kxauth::AuthDenied); a reply too long for the
  // exchange's 16-bit length fails the package. log: the exchange's log
  // source.
  void start(Acceptor& acceptor, size_t length, const uint8_t* token, plat::LogSrc& log,
             std::function<void(bool)> suspend);
  // No step started or waiting to be taken.
  bool idle() const { return !started_; }
  // Drops a step under way (before its acceptor goes); its answer reaches
  // nobody.
  void drop() { wait_.drop(); }
  // False while the answer is outstanding; else the step's session and
  // reply, or its failure raised. The step is idle again afterwards.
  bool take(std::unique_ptr<kxauth::SSessionWithPerms>& session, std::vector<uint8_t>& reply);

 private:
  kxauth::StepWait wait_;
  std::unique_ptr<kxauth::SSessionWithPerms> session_;
  std::vector<uint8_t> reply_;
  bool started_ = false;
};

// An acceptor's beginOpen for an exchange that reads no input meanwhile,
// in the shape of TokenStep.
class OpenStep {
 public:
  void start(Acceptor& acceptor, std::function<void(bool)> suspend);
  // Drops a start under way (before its acceptor goes).
  void drop() { wait_.drop(); }
  // False while the answer is outstanding; else raises the failure.
  bool take();

 private:
  kxauth::StepWait wait_;
};

// A failure that refuses the viewer (AuthFailure, AuthDenied), as opposed to
// one that only ends the package.
bool isRefusal(const plat::Exception& e);

}  // namespace sso
