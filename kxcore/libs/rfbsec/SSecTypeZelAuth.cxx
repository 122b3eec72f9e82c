#include "rfbsec/SSecTypeZelAuth.h"

#include <cstring>

#include "crypto/DesKeySchedule.h"
#include "crypto/RandomStream.h"
#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SSession.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/SConnection.h"
#include "rfb/SecVerifier.h"

namespace rfbsec {

namespace {

// The failure texts come from the kxauth table.
const int kTextsRegistered = kxauth::registerMessages();

void wipe(plat::String& s) {
  if (s.buf()) plat::secureZero(s.buf(), std::strlen(s.buf()));
  s = plat::String();
}

}  // namespace

SSecTypeZelAuth::Backend::~Backend() = default;

SSecTypeZelAuth::SSecTypeZelAuth(uint32_t number, rfb::SProto* owner, Backend* backend,
                                 rfb::SecVerifier* verifier)
    : SSecType(number, owner),
      state_(verifier ? kNotStarted : kApproved),
      backend_(backend),
      verifier_(verifier) {
  (void)kTextsRegistered;
}

SSecTypeZelAuth::~SSecTypeZelAuth() {
  plat::secureZero(challenge_, sizeof(challenge_));
  plat::secureZero(response_, sizeof(response_));
}

bool SSecTypeZelAuth::processMsg() {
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
  switch (state_) {
    case kApproved: {
      {
        crypto::RandomStream random;
        random.readFixed(reinterpret_cast<char*>(challenge_), kChallengeBytes);
      }
      rdr::OutStream& os = connection().getOutStream();
      os.writeBytes(challenge_, kChallengeBytes);
      os.flush();
      state_ = kChallengeSent;
      return false;
    }
    default:
      return checkResponse();
  }
}

bool SSecTypeZelAuth::checkResponse() {
  rdr::InStream& is = connection().getInStream();
  is.readFixed(reinterpret_cast<char*>(response_), kChallengeBytes);
  is.setCheckpoint();
  // The security phase counts as done before the verdict: that is what
  // makes a refusal go out as a SecurityResult with its reason.
  done();
  plat::String password = backend_->getPassword(true);
  if (password.isNull())
    throw kxauth::AuthError("No password specified for Zel authentication.");

  uint8_t key[8] = {};
  {
    const char* wire = connection().toWire(password.get());
    for (int i = 0; i < 8 && wire[i]; i++)
      key[i] = uint8_t(wire[i]);
    // A converted copy lives in the connection until its next conversion.
    if (wire != password.get()) plat::secureZero(const_cast<char*>(wire), std::strlen(wire));
  }
  wipe(password);
  crypto::DesKeySchedule schedule;
  schedule.setEncryptKey(key);
  plat::secureZero(key, sizeof(key));
  crypto::desCryptBlock(schedule, challenge_, challenge_);
  crypto::desCryptBlock(schedule, challenge_ + 8, challenge_ + 8);
  const bool match = plat::memEqualConstTime(challenge_, response_, kChallengeBytes);
  if (!match) throw kxauth::AuthFailure(loc::translate("kxauth_bad_userpasswd"));
  setSession(backend_->createSession());
  return true;
}

void SSecTypeZelAuth::verified() {
  wait_.answered(nullptr);
}

SSecTypeZelAuthFactory::SSecTypeZelAuthFactory(rfb::SSecTypeFactoryMgr* mgr, uint32_t number,
                                               SSecTypeZelAuth::Backend* backend,
                                               rfb::SecVerifier* verifier)
    : SSecTypeFactory(mgr, number), backend_(backend), verifier_(verifier) {}

rfb::SSecType* SSecTypeZelAuthFactory::create(uint32_t number, rfb::SProto* owner) {
  return new SSecTypeZelAuth(number, owner, backend_, verifier_);
}

bool SSecTypeZelAuthFactory::isAvailable(uint32_t, const io::IoFlags&) {
  plat::String password = backend_->getPassword(false);
  const bool set = !password.isNull();
  wipe(password);
  return set;
}

}  // namespace rfbsec
