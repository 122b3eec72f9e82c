#pragma once

#include <cstdint>

#include "kxauth/StepWait.h"
#include "rfb/SSecType.h"
#include "rfb/SecVerifierCallback.h"
#include "rfbsec/SSecTypeFactory.h"

namespace kxauth {
class SSessionNoneFactory;
}

namespace rfb {
class SecVerifier;
}

namespace rfbsec {

// Security type 1: nothing on the wire. The phase ends at once, after an
// optional verifier has let the connection through, with an anonymous
// session for the method name "None".
class SSecTypeNone : public rfb::SSecType, private rfb::SecVerifierCallback {
 public:
  // sessions, verifier: not owned; outlive this. verifier may be null.
  SSecTypeNone(uint32_t number, rfb::SProto* owner, kxauth::SSessionNoneFactory* sessions,
               rfb::SecVerifier* verifier);
  ~SSecTypeNone() override;

  bool processMsg() override;
  // The verifier's answer: input resumes and the next processMsg finishes.
  void verified() override;

 private:
  enum State { kNotStarted = 0, kWaiting = 1, kApproved = 2 };
  kxauth::SSessionNoneFactory* sessions_;  // not owned
  rfb::SecVerifier* verifier_;             // not owned; may be null
  int state_;
  kxauth::StepWait wait_;  // for the verifier
};

class SSecTypeNoneFactory : public SSecTypeFactory {
 public:
  // mgr, sessions, verifier: not owned; outlive this. verifier may be null.
  SSecTypeNoneFactory(rfb::SSecTypeFactoryMgr* mgr, uint32_t number,
                      kxauth::SSessionNoneFactory* sessions, rfb::SecVerifier* verifier = nullptr);
  rfb::SSecType* create(uint32_t number, rfb::SProto* owner) override;

 private:
  kxauth::SSessionNoneFactory* sessions_;  // not owned
  rfb::SecVerifier* verifier_;             // not owned; may be null
};

}  // namespace rfbsec
