#include "rfbsec/SSecTypeNone.h"

#include "kxauth/SSessionWithPerms.h"
#include "rfb/SConnection.h"
#include "rfb/SecVerifier.h"

namespace rfbsec {

SSecTypeNone::SSecTypeNone(uint32_t number, rfb::SProto* owner,
                           kxauth::SSessionNoneFactory* sessions, rfb::SecVerifier* verifier)
    : SSecType(number, owner),
      sessions_(sessions),
      verifier_(verifier),
      state_(verifier ? kNotStarted : kApproved) {}

SSecTypeNone::~SSecTypeNone() = default;

bool SSecTypeNone::processMsg() {
  if (state_ == kNotStarted) {
    state_ = kWaiting;
    wait_.begin([this](bool suspend) { connection().suspendMsgs(suspend); });
    verifier_->verify(connection(), this);
  }
  if (state_ == kWaiting) {
    if (!wait_.ready()) return false;
    wait_.finish();
    state_ = kApproved;
  }
  done();
  setSession(sessions_->create("None"));
  return true;
}

void SSecTypeNone::verified() {
  wait_.answered(nullptr);
}

SSecTypeNoneFactory::SSecTypeNoneFactory(rfb::SSecTypeFactoryMgr* mgr, uint32_t number,
                                         kxauth::SSessionNoneFactory* sessions,
                                         rfb::SecVerifier* verifier)
    : SSecTypeFactory(mgr, number), sessions_(sessions), verifier_(verifier) {}

rfb::SSecType* SSecTypeNoneFactory::create(uint32_t number, rfb::SProto* owner) {
  return new SSecTypeNone(number, owner, sessions_, verifier_);
}

}  // namespace rfbsec
