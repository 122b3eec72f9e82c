/*
 * Runs the server half of an RSA key exchange as a chain of steps that can stop for lack of input
 * and be resumed. run() calls the step held in state_, a finished step chooses its successor, and
 * a null state_ means the exchange is over. The private key arrives separately through keyReady,
 * before or after the viewer's key, and whichever comes second sends the local random. With both
 * randoms known the plain streams are wrapped in AES-EAX streams, which carry a key digest each
 * way before the optional verifier is asked.
 */
#include "rfbsec/SecTypeRA2.h"

#include <cstring>

#include "crypto/RandomStream.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/Sha.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/SConnection.h"
#include "rfb/SecVerifier.h"
#include "rfb/secTypes.h"

namespace rfbsec {

namespace {

plat::LogSrc vlog("SecTypeRA2");

plat::MBuf<unsigned char> noKey() {
  return plat::MBuf<unsigned char>();
}

}  // namespace

SecTypeRA2::SecTypeRA2(uint32_t number, rfb::SConnection& conn,
                       crypto::RsaPrivateKeyGetter* keySource, rfb::SecVerifier* verifier)
    : state_(&SecTypeRA2::readPeerKey),
      conn_(&conn),
      plainIn_(&conn.getInStream()),
      plainOut_(&conn.getOutStream()),
      verifier_(verifier),
      keySource_(keySource),
      keyBytes_(rfb::secTypeKeyBits(number) / 8) {
  PLAT_ASSERT(keyBytes_ == 16 || keyBytes_ == 32);
  localRandom_.setSecure(true);
}

SecTypeRA2::~SecTypeRA2() {
  // An unanswered getter still holds this object as its callback, so the request has to be
  // withdrawn before the object goes.
  if (keySource_ && waiting_) keySource_->cancel(this);
  ais_.reset();
  aos_.reset();
}

std::span<const uint8_t> SecTypeRA2::remoteKeyForm() const {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(remoteKeyForm_.data()),
                                  size_t(const_cast<rdr::MemOutStream&>(remoteKeyForm_).length()));
}

bool SecTypeRA2::run() {
  while (state_) {
    Step step = state_;
    try {
      if (!(this->*step)()) return !state_;
    } catch (rdr::BlockException&) {
      // state_ has not moved on, so the next run() repeats this step.
      return false;
    }
    // Moved only after a finished step, so that a message cut short is read again from its start.
    plainIn_->setCheckpoint();
  }
  return true;
}

bool SecTypeRA2::readPeerKey() {
  if (keySource_ && !asked_) {
    // This step is repeated while the viewer's key is incomplete; the flag keeps a repeat from
    // asking again. Both flags are set before the call because keyReady may clear waiting_ inside
    // it.
    asked_ = true;
    waiting_ = true;
    // May answer at once, inside the call.
    keySource_->getPrivateKey(this);
  }
  if (plainIn_->nUnread() == 0 && !plainIn_->check(false, 1)) return false;
  if (!remoteKey_.read(*plainIn_, false)) return false;
  const int bits = remoteKey_.mBits();
  vlog.debug("Remote public key has %d bits", bits);
  if (bits < 512) throw plat::ProtocolError("illegal key length");
  if (!remoteKey_.hasUsableExponent(kMaxPeerExponentBits))
    throw plat::ProtocolError("illegal public exponent");
  haveRemoteKey_ = true;
  // Without the private key yet, keyReady sees haveRemoteKey_ and sends the random instead.
  if (haveKey_) sendLocalRandom();
  state_ = &SecTypeRA2::readPeerRandom;
  return true;
}

void SecTypeRA2::keyReady(crypto::RsaPrivateKey& key) {
  try {
    // The request is answered, so the destructor has nothing left to cancel.
    keySource_ = nullptr;
    waiting_ = false;
    privateKey_ = key;
    vlog.debug("Local private key has %d bits", privateKey_.mBits());
    localKey_.assign(privateKey_);
    haveKey_ = true;
    // The public key has to be on the wire before the encrypted random, which is message 3.
    localKey_.write(*plainOut_, false);
    if (haveRemoteKey_) sendLocalRandom();
    plainOut_->flush();
  } catch (plat::Exception& e) {
    if (conn_->closeOnException(e)) throw;
  }
}

void SecTypeRA2::newLocalRandom() {
  plat::MBuf<uint8_t> r(keyBytes_);
  crypto::RandomStream random;
  random.readFixed(reinterpret_cast<char*>(r.data()), keyBytes_);
  localRandom_ = std::move(r);
}

void SecTypeRA2::sendLocalRandom() {
  newLocalRandom();
  remoteKey_.encrypt(*plainOut_, keyBytes_, localRandom_.data());
  plainOut_->flush();
}

bool SecTypeRA2::readPeerRandom() {
  if (plainIn_->nUnread() == 0) plainIn_->check(true, 1);
  if (!haveKey_) throw plat::ProtocolError("Public key not yet sent");
  plat::MBuf<unsigned char> remote;
  remote.setSecure(true);
  if (!privateKey_.decryptLenient(*plainIn_, remote, keyBytes_)) return false;
  privateKey_.clear();
  // deriveKeys needs both streams to exist, so they start with an empty key and get the real ones
  // before the digest is written.
  ais_ = std::make_unique<crypto::AesEaxInStream>(plainIn_, noKey(), 0);
  aos_ = std::make_unique<crypto::AesEaxOutStream>(plainOut_, noKey(), 0);
  deriveKeys(remote.data());
  vlog.status("using AES-%d", keyBytes_ * 8);
  localKeyForm_.reset();
  remoteKeyForm_.reset();
  localKey_.write(localKeyForm_, false);
  remoteKey_.write(remoteKeyForm_, false);
  uint8_t digest[32];
  keyHash(digest, localKeyForm_, remoteKeyForm_);
  aos_->writeBytes(digest, digestBytes());
  aos_->flush();
  state_ = &SecTypeRA2::checkPeerDigest;
  return true;
}

void SecTypeRA2::keyHash(uint8_t* out, const rdr::MemOutStream& first,
                         const rdr::MemOutStream& second) {
  crypto::Sha sha(keyBytes_ == 16 ? 160 : 256, true);
  auto& a = const_cast<rdr::MemOutStream&>(first);
  auto& b = const_cast<rdr::MemOutStream&>(second);
  sha.update(size_t(a.length()), a.data());
  sha.update(size_t(b.length()), b.data());
  sha.final(out, size_t(digestBytes()));
}

void SecTypeRA2::deriveKeys(const uint8_t* remote) {
  PLAT_ASSERT(ais_.get() && aos_.get());
  const int hashBits = keyBytes_ == 16 ? 160 : 256;
  uint8_t h[32];
  // Hashes the two randoms in the given order and keeps the first keyBytes_ bytes: 16 of SHA-1's
  // 20, or all 32 of SHA-256. Swapping the order gives each direction its own key.
  const auto derive = [&](const uint8_t* first, const uint8_t* second) {
    crypto::Sha sha(hashBits, true);
    sha.update(size_t(keyBytes_), first);
    sha.update(size_t(keyBytes_), second);
    sha.final(h, sizeof(h));
    return plat::MBuf<unsigned char>(h, keyBytes_, true);
  };
  {
    plat::MBuf<unsigned char> inKey = derive(localRandom_.data(), remote);
    ais_->setKey(inKey, nullptr);
  }
  {
    plat::MBuf<unsigned char> outKey = derive(remote, localRandom_.data());
    aos_->setKey(outKey, nullptr);
  }
  plat::secureZero(h, sizeof(h));
  localRandom_.clear();
}

bool SecTypeRA2::checkPeerDigest() {
  uint8_t got[32];
  ais_->readFixed(reinterpret_cast<char*>(got), digestBytes());
  // run() advances only the plain stream's checkpoint, so the encrypted stream's is advanced here.
  ais_->setCheckpoint();
  uint8_t want[32];
  // The order is the reverse of the digest sent in readPeerRandom.
  keyHash(want, remoteKeyForm_, localKeyForm_);
  if (!plat::memEqualConstTime(got, want, size_t(digestBytes())))
    throw plat::ProtocolError("Session key mismatch");
  state_ = verifier_ ? &SecTypeRA2::verifyStep : nullptr;
  return true;
}

bool SecTypeRA2::verifyStep() {
  // Set before the verifier is called, so that a later run() waits for the answer and does not ask
  // twice.
  state_ = &SecTypeRA2::awaitVerified;
  wait_.begin([this](bool suspend) { conn_->suspendMsgs(suspend); });
  verifier_->verify(*conn_, this);
  return true;
}

bool SecTypeRA2::awaitVerified() {
  if (!wait_.ready()) return false;
  wait_.finish();
  state_ = nullptr;
  return true;
}

void SecTypeRA2::verified() {
  wait_.answered(nullptr);
}

void SecTypeRA2::saveState(rdr::OutStream& os) {
  // Only the two stream states are written, so an exchange still under way could not be resumed
  // from them.
  PLAT_ASSERT(!state_);
  ais_->serialize(os);
  aos_->serialize(os);
}

void SecTypeRA2::restoreState(rdr::InStream& is, rdr::InStream* plainIn,
                              rdr::OutStream* plainOut) {
  plainIn_ = plainIn;
  plainOut_ = plainOut;
  ais_ = std::make_unique<crypto::AesEaxInStream>(plainIn, noKey(), 0);
  aos_ = std::make_unique<crypto::AesEaxOutStream>(plainOut, noKey(), 0);
  // Same order as in saveState: input first, then output.
  ais_->unserialize(is);
  aos_->unserialize(is);
  state_ = nullptr;
}

}  // namespace rfbsec
