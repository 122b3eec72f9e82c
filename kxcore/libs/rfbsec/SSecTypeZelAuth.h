#pragma once

#include <cstdint>

#include "kxauth/StepWait.h"
#include "plat/String.h"
#include "rfb/SSecType.h"
#include "rfb/SecVerifierCallback.h"
#include "rfbsec/SSecTypeFactory.h"

namespace kxauth {
class SSession;
}

namespace rfb {
class SecVerifier;
}

namespace rfbsec {

// Security type 2, the classic password challenge (RFC 6143 section
// 7.2.2): 16 random bytes out, the viewer's DES encryption of them under a
// key made from the password back, compared with our own. No encryption
// follows.
class SSecTypeZelAuth : public rfb::SSecType, private rfb::SecVerifierCallback {
 public:
  // Where the password and the session of a viewer that knew it come from.
  class Backend {
   public:
    virtual ~Backend();
    // The configured password, null when none is set. checking: the type
    // is about to check a response (problems are then logged).
    virtual plat::String getPassword(bool checking) = 0;
    // A new session (owned by the caller).
    virtual kxauth::SSession* createSession() = 0;
  };

  static constexpr int kChallengeBytes = 16;

  // backend, verifier: not owned; outlive this. verifier may be null.
  SSecTypeZelAuth(uint32_t number, rfb::SProto* owner, Backend* backend,
                  rfb::SecVerifier* verifier);
  ~SSecTypeZelAuth() override;

  bool processMsg() override;
  // The verifier's answer: the challenge goes out on the next processMsg.
  void verified() override;

 private:
  enum State { kNotStarted = 0, kWaiting = 1, kApproved = 2, kChallengeSent = 3 };
  bool checkResponse();

  uint8_t challenge_[kChallengeBytes] = {};
  uint8_t response_[kChallengeBytes] = {};
  int state_;
  kxauth::StepWait wait_;       // for the verifier
  Backend* backend_;            // not owned
  rfb::SecVerifier* verifier_;  // not owned; may be null
};

// Offers type 2 only while a password is configured.
class SSecTypeZelAuthFactory : public SSecTypeFactory {
 public:
  // mgr, backend, verifier: not owned; outlive this. verifier may be null.
  SSecTypeZelAuthFactory(rfb::SSecTypeFactoryMgr* mgr, uint32_t number,
                         SSecTypeZelAuth::Backend* backend, rfb::SecVerifier* verifier = nullptr);
  rfb::SSecType* create(uint32_t number, rfb::SProto* owner) override;
  bool isAvailable(uint32_t number, const io::IoFlags& properties) override;

 private:
  SSecTypeZelAuth::Backend* backend_;  // not owned
  rfb::SecVerifier* verifier_;         // not owned; may be null
};

}  // namespace rfbsec
