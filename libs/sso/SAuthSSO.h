#pragma once

// Authentication method 4, "SingleSignOn", of generations 5 and 6: the
// package negotiation and token loop of the single sign-on security types
// inside messages 24, without version byte and without the password
// fall-back (big-endian):
//   viewer: u16 package count, that many u8-length names (UTF-8)
//   server: an offer: u8-length package name, u8 1 (no principal) or u8 0
//           and the u8-length principal name
//   viewer: u16 token length and the token; 0xFFFF gives the package up
//   server: u16 length and the reply token when there is one; u16 0
//           (accepted) or u16 0xFFFF (failed)
//   server: an empty package name when no package is left; the method then
//           ends without a session
// Each server part is a message of its own.

#include <cstdint>
#include <memory>

#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"
#include "plat/StringList.h"
#include "rdr/ByteReader.h"
#include "sso/Acceptor.h"

namespace plat {
class BoolParameter;
}

namespace kxauth {
class SSessionWithPerms;
}

namespace sso {

class Acceptor;
class AcceptorFactory;

// StopSsoIfAuthPackageFails: a refusal ends single sign-on for the
// connection instead of trying the next package.
plat::BoolParameter& stopSsoIfAuthPackageFailsParam();

class SAuthSSO : public kxauth::SAuth {
 public:
  static constexpr uint16_t kGiveUp = 0xFFFF;

  // conn, acceptors: not owned; outlive this.
  SAuthSSO(kxauth::SConn* conn, AcceptorFactory* acceptors);
  ~SAuthSSO() override;

  bool processMsg() override;

 private:
  using State = bool (SAuthSSO::*)();
  bool readPackages();
  bool readPackageName();
  bool processToken();
  void tryNextPackage();
  // The package's acceptor readied, reading suspended till then; then its
  // offer goes out. openPackage answers false while it waits.
  bool awaitOpen();
  bool openPackage();
  void finish(std::unique_ptr<kxauth::SSessionWithPerms> session);
  void sendU16(uint16_t value, bool flush);

  AcceptorFactory* acceptors_;  // not owned
  State state_;
  int namesToRead_ = 0;
  plat::StringList serverPackages_;  // while the names are read
  plat::StringList packages_;        // tried from the front
  rdr::ByteReader token_;
  uint16_t tokenLength_ = 0;
  std::unique_ptr<Acceptor> acceptor_;
  TokenStep step_;        // the acceptor's answer to the token
  OpenStep open_;         // the acceptor readied
  plat::String package_;  // the package being readied
};

// Registers under method 4 for its lifetime.
class SAuthSSOFactory : public kxauth::SAuthFactory {
 public:
  // mgr, acceptors: not owned; outlive this and the methods it makes.
  SAuthSSOFactory(kxauth::SAuthFactoryMgr* mgr, AcceptorFactory* acceptors);
  ~SAuthSSOFactory() override;

  kxauth::SAuth* create(uint32_t method, kxauth::SConn* conn, int dataLength,
                        const uint8_t* data) override;
  // Writes no data; offered only where method messages exist.
  bool writeOffer(uint32_t method, kxauth::SConn* conn, rdr::OutStream& os) override;

 private:
  AcceptorFactory* acceptors_;  // not owned
};

}  // namespace sso
