#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "rfb/ConnClose.h"
#include "rfb/SSecType.h"
#include "rfbsec/SSecTypeFactory.h"
#include "rfbsec/SSecTypeUserPasswd.h"
#include "rfbsec/SecTypeRA2.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace kxauth {
class UserPasswdVerifier;
}

namespace rfb {
class SecVerifier;
}

namespace rfbsec {

// The flow of the RA2 types (RA2_128 5, RA2r_128 13, RA2ne_128 6, RA2_256
// 129, RA2r_256 133, RA2ne_256 130): the key exchange puts the connection
// on AES-EAX streams; an authentication step; for the "r" types a second
// key setting from fresh randoms (16 or 32 bytes each way, sealed); for the
// "ne" types a return to the plain streams. A refusal of the
// authentication step is held until the flow has finished and then raised,
// so the viewer gets it on the streams in force after the phase.
class SSecTypeRA2Base : public rfb::SSecType {
 public:
  // keySource, verifier: not owned; outlive this. verifier may be null.
  SSecTypeRA2Base(uint32_t number, rfb::SProto* owner, crypto::RsaPrivateKeyGetter* keySource,
                  rfb::SecVerifier* verifier);
  ~SSecTypeRA2Base() override;

  // The viewer's public key as received; empty until message 4.
  std::span<const uint8_t> peerKey() const override { return exchange_.remoteKeyForm(); }
  bool processMsg() override;
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;

  bool isFinished() const { return !state_; }

 protected:
  using Step = bool (SSecTypeRA2Base::*)();
  // The authentication step; true when complete. A ConnClose it raises
  // becomes the pending failure.
  virtual bool authenticate() = 0;

  bool step();
  bool runKeyExchange();
  bool runAuthentication();
  bool afterAuthentication();
  bool sendRekeyRandom();
  bool readRekeyRandom();
  bool finish();

  SecTypeRA2 exchange_;
  Step state_;
  rdr::InStream* savedIn_ = nullptr;    // not owned
  rdr::OutStream* savedOut_ = nullptr;  // not owned
  rdr::InStream* curIn_;                // not owned
  rdr::OutStream* curOut_;              // not owned
  std::unique_ptr<rfb::ConnClose> pendingFailure_;
};

// The RA2 types with the user-name-and-password step.
class SSecTypeRA2 : public SSecTypeRA2Base {
 public:
  // verifier: the user-password verifier (not owned).
  SSecTypeRA2(uint32_t number, rfb::SProto* owner, kxauth::UserPasswdVerifier* verifier,
              crypto::RsaPrivateKeyGetter* keySource, rfb::SecVerifier* secVerifier);
  ~SSecTypeRA2() override;

 protected:
  bool authenticate() override;

 private:
  SSecTypeUserPasswd userPasswd_;
};

// Registers under the families RA2 (13, 133, 5, 129) and RA2ne (6, 130).
class SSecTypeRA2Factory : public SSecTypeFactory {
 public:
  // All not owned; outlive this. secVerifier may be null.
  SSecTypeRA2Factory(rfb::SSecTypeFactoryMgr* mgr, kxauth::UserPasswdVerifier* verifier,
                     crypto::RsaPrivateKeyGetter* keySource,
                     rfb::SecVerifier* secVerifier = nullptr);
  rfb::SSecType* create(uint32_t number, rfb::SProto* owner) override;

 protected:
  virtual void registerTypes();

  kxauth::UserPasswdVerifier* verifier_;    // not owned
  crypto::RsaPrivateKeyGetter* keySource_;  // not owned
  rfb::SecVerifier* secVerifier_;           // not owned; may be null
};

}  // namespace rfbsec
