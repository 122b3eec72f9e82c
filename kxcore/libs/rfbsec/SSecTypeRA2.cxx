#include "rfbsec/SSecTypeRA2.h"

#include "plat/Exception.h"
#include "plat/ScopeExit.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/SConnection.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "rfb/secTypes.h"

namespace rfbsec {

namespace {

bool inFamily(const char* family, uint32_t number) {
  for (const uint32_t* n = rfb::secTypeFamily(family); n && *n; n++)
    if (*n == number) return true;
  return false;
}

}  // namespace

SSecTypeRA2Base::SSecTypeRA2Base(uint32_t number, rfb::SProto* owner,
                                 crypto::RsaPrivateKeyGetter* keySource,
                                 rfb::SecVerifier* verifier)
    : SSecType(number, owner),
      exchange_(number, connection(), keySource, verifier),
      state_(&SSecTypeRA2Base::runKeyExchange),
      curIn_(&connection().getInStream()),
      curOut_(&connection().getOutStream()) {}

SSecTypeRA2Base::~SSecTypeRA2Base() = default;

bool SSecTypeRA2Base::processMsg() {
  while (!isFinished() && step()) {
  }
  return isFinished();
}

bool SSecTypeRA2Base::step() {
  PLAT_ASSERT(state_);
  rdr::InStream* in = curIn_;
  Step s = state_;
  try {
    if (!(this->*s)()) return false;
  } catch (rdr::BlockException&) {
    return false;
  }
  in->setCheckpoint();
  return true;
}

bool SSecTypeRA2Base::runKeyExchange() {
  if (!exchange_.run()) return false;
  savedIn_ = curIn_;
  savedOut_ = curOut_;
  curIn_ = exchange_.encryptedIn();
  curOut_ = exchange_.encryptedOut();
  connection().setInStream(curIn_);
  connection().setOutStream(curOut_);
  state_ = &SSecTypeRA2Base::runAuthentication;
  return true;
}

bool SSecTypeRA2Base::runAuthentication() {
  try {
    if (!authenticate()) return false;
  } catch (rfb::ConnClose& e) {
    pendingFailure_ = std::make_unique<rfb::ConnClose>(e);
  }
  state_ = &SSecTypeRA2Base::afterAuthentication;
  return true;
}

bool SSecTypeRA2Base::afterAuthentication() {
  state_ = inFamily("RA2r", number()) || inFamily("SSOr", number())
               ? &SSecTypeRA2Base::sendRekeyRandom
               : &SSecTypeRA2Base::finish;
  return true;
}

bool SSecTypeRA2Base::sendRekeyRandom() {
  exchange_.newLocalRandom();
  curOut_->writeBytes(exchange_.localRandom().data(), exchange_.keyBytes());
  curOut_->flush();
  state_ = &SSecTypeRA2Base::readRekeyRandom;
  return true;
}

bool SSecTypeRA2Base::readRekeyRandom() {
  plat::MBuf<uint8_t> remote(exchange_.keyBytes());
  curIn_->readFixed(reinterpret_cast<char*>(remote.data()), exchange_.keyBytes());
  exchange_.deriveKeys(remote.data());
  state_ = &SSecTypeRA2Base::finish;
  return true;
}

bool SSecTypeRA2Base::finish() {
  if (!isEncrypted()) {
    connection().setInStream(savedIn_);
    connection().setOutStream(savedOut_);
    curIn_ = savedIn_;
    curOut_ = savedOut_;
  }
  state_ = nullptr;
  done();
  if (pendingFailure_) {
    rfb::ConnClose failure(*pendingFailure_);
    pendingFailure_.reset();
    throw failure;
  }
  return true;
}

void SSecTypeRA2Base::serialize(rdr::OutStream& os) {
  PLAT_ASSERT(isFinished());
  if (isEncrypted()) exchange_.saveState(os);
}

void SSecTypeRA2Base::unserialize(rdr::InStream& is) {
  state_ = nullptr;
  savedIn_ = &connection().getInStream();
  savedOut_ = &connection().getOutStream();
  curIn_ = savedIn_;
  curOut_ = savedOut_;
  if (!isEncrypted()) return;
  exchange_.restoreState(is, savedIn_, savedOut_);
  curIn_ = exchange_.encryptedIn();
  curOut_ = exchange_.encryptedOut();
  connection().setInStream(curIn_);
  connection().setOutStream(curOut_);
}

SSecTypeRA2::SSecTypeRA2(uint32_t number, rfb::SProto* owner,
                         kxauth::UserPasswdVerifier* verifier,
                         crypto::RsaPrivateKeyGetter* keySource, rfb::SecVerifier* secVerifier)
    : SSecTypeRA2Base(number, owner, keySource, secVerifier), userPasswd_(number, owner, verifier) {}

SSecTypeRA2::~SSecTypeRA2() = default;

bool SSecTypeRA2::authenticate() {
  return userPasswd_.processMsg();
}

SSecTypeRA2Factory::SSecTypeRA2Factory(rfb::SSecTypeFactoryMgr* mgr,
                                       kxauth::UserPasswdVerifier* verifier,
                                       crypto::RsaPrivateKeyGetter* keySource,
                                       rfb::SecVerifier* secVerifier)
    : SSecTypeFactory(mgr), verifier_(verifier), keySource_(keySource), secVerifier_(secVerifier) {
  // A half-registered factory must not stay behind.
  plat::ScopeExit unregister([this, mgr] {
    if (mgr) mgr->removeFactory(this);
  });
  registerTypes();
  unregister.dismiss();
}

void SSecTypeRA2Factory::registerTypes() {
  if (!mgr) return;
  for (const char* family : {"RA2", "RA2ne"})
    for (const uint32_t* n = rfb::secTypeFamily(family); n && *n; n++)
      mgr->registerFactory(int32_t(*n), this);
}

rfb::SSecType* SSecTypeRA2Factory::create(uint32_t number, rfb::SProto* owner) {
  return new SSecTypeRA2(number, owner, verifier_, keySource_, secVerifier_);
}

}  // namespace rfbsec
