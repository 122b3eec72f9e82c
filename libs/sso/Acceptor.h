#pragma once

// The security packages of single sign-on: a factory names the packages
// it serves and makes one acceptor per attempt, which consumes the
// viewer's tokens and answers them until it has authenticated the viewer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

class Acceptor {
 public:
  virtual ~Acceptor() = default;
  // The name of the server's principal that viewers ask a ticket for;
  // null when the package has none.
  virtual plat::String principal() = 0;
  // One token of the viewer. reply: replaced by the token to send back
  // (empty: none). Null while the exchange goes on; the session once the
  // viewer is authenticated. A refusal raises (kxauth::AuthFailure,
  // kxauth::AuthDenied, or any plat::Exception).
  virtual std::unique_ptr<kxauth::SSessionWithPerms> acceptToken(size_t length,
                                                                 const uint8_t* token,
                                                                 std::vector<uint8_t>& reply) = 0;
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

// One token through the acceptor as both SSO exchanges run it: the session
// once the viewer is authenticated, which must grant something (else
// kxauth::AuthDenied); a reply too long for the exchange's 16-bit length
// fails the package. log: the exchange's log source.
std::unique_ptr<kxauth::SSessionWithPerms> acceptTokenChecked(Acceptor& acceptor, size_t length,
                                                              const uint8_t* token,
                                                              std::vector<uint8_t>& reply,
                                                              plat::LogSrc& log);

// A failure that refuses the viewer (AuthFailure, AuthDenied), as opposed to
// one that only ends the package.
bool isRefusal(const plat::Exception& e);

}  // namespace sso
