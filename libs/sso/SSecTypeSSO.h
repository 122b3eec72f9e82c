#pragma once

// The single sign-on security types of generations 3 and 4 (SSO_128 11,
// SSO_256 131, SSOr_128 14, SSOr_256 134, SSOne_128 12, SSOne_256 132):
// the RA2 key exchange, then inside the encrypted channel (big-endian)
//   server: u8 version 1            viewer: u8 version (only 1)
//   viewer: u32 package count 1-1023, that many u8-length names
//   server: an offer: u8-length package name, u8 1 (no principal) or u8 0
//           and the u8-length principal name
//   viewer: u16 token length and the token; 0xFFFF gives the package up
//   server: u16 length and the reply token when there is one, then u16 0
//           (accepted) or u16 0xFFFF (failed); nothing while it goes on
//   server: an empty package name when no package is left
//   viewer: u8-length user name and password for the password verifier
// The families differ only in the RA2 steps after the exchange.

#include <cstdint>
#include <exception>
#include <memory>

#include "kxauth/UserPasswdVerifier.h"
#include "kxauth/VerifyStep.h"
#include "plat/String.h"
#include "plat/StringList.h"
#include "rdr/ByteReader.h"
#include "rfbsec/SSecTypeFactory.h"
#include "rfbsec/SSecTypeRA2.h"
#include "sso/Acceptor.h"

namespace kxauth {
class SConn;
class SSession;
}  // namespace kxauth

namespace sso {

class Acceptor;
class AcceptorFactory;

class SSecTypeSSO : public rfbsec::SSecTypeRA2Base {
 public:
  static constexpr uint8_t kVersion = 1;
  static constexpr uint32_t kMaxPackages = 1023;
  static constexpr uint16_t kGiveUp = 0xFFFF;

  // acceptors, verifier, keySource: not owned; outlive this. verifier may
  // be null (then the password path always fails).
  SSecTypeSSO(uint32_t number, rfb::SProto* owner, AcceptorFactory* acceptors,
              kxauth::UserPasswdVerifier* verifier, crypto::RsaPrivateKeyGetter* keySource);
  ~SSecTypeSSO() override;

  // Only between exchanges.
  void serialize(rdr::OutStream& os) override;
  void unserialize(rdr::InStream& is) override;

 protected:
  bool authenticate() override;

 private:
  using State = bool (SSecTypeSSO::*)();
  bool start();
  bool readVersion();
  bool readPackages();
  bool readPackageName();
  bool offerPackage();
  // The package's acceptor readied, reading suspended till then; then its
  // offer goes out.
  bool openPackage();
  bool readTokenLength();
  bool processToken();
  bool requestUserPasswd();
  bool readUserPasswd();
  // The verifier's answer, once it came; reading is suspended till then.
  bool awaitVerdict();
  kxauth::SConn& sconn();

  State state_;
  uint32_t packagesToRead_ = 0;
  plat::StringList serverPackages_;
  plat::StringList commonPackages_;  // tried from the front
  rdr::ByteReader token_;
  uint16_t tokenLength_ = 0;
  std::unique_ptr<Acceptor> acceptor_;
  TokenStep step_;                        // the acceptor's answer to the token
  OpenStep open_;                         // the acceptor readied
  plat::String package_;                  // the package being readied
  AcceptorFactory* acceptors_;            // not owned
  kxauth::UserPasswdVerifier* verifier_;  // not owned; may be null
  kxauth::VerifyStep verify_;
  plat::String user_;  // for the log
};

// Registers under the families SSO (14, 134, 11, 131) and SSOne (12, 132).
// A registration that throws leaves none behind.
class SSecTypeSSOFactory : public rfbsec::SSecTypeFactory {
 public:
  // All not owned; outlive this and the types it makes. mgr and verifier
  // may be null.
  SSecTypeSSOFactory(rfb::SSecTypeFactoryMgr* mgr, AcceptorFactory* acceptors,
                     kxauth::UserPasswdVerifier* verifier, crypto::RsaPrivateKeyGetter* keySource);
  rfb::SSecType* create(uint32_t number, rfb::SProto* owner) override;

 private:
  AcceptorFactory* acceptors_;              // not owned
  kxauth::UserPasswdVerifier* verifier_;    // not owned; may be null
  crypto::RsaPrivateKeyGetter* keySource_;  // not owned
};

}  // namespace sso
