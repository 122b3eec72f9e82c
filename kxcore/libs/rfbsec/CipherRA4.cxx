/*
 * Carries out the RA4 key exchange up to the premaster secret: the sides swap ephemeral curve keys
 * and RSA public keys, then each sends a random nonce encrypted to the other's RSA key. Two events
 * drive it, keyReady() with the local private key and processMessage() with the peer's data. They
 * may come in either order, and whichever completes the pair of keys sends the nonce. state_
 * points at the next read step and becomes null when the peer's nonce is in; after that the caller
 * collects premaster and transcript, each of which can be taken once.
 */
#include "rfbsec/CipherRA4.h"

#include <cstring>

#include "crypto/PskParams.h"
#include "crypto/RandomStream.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/Sha.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/BadIdException.h"
#include "rfb/Connection.h"
#include "rfb/MsgWriter.h"
#include "rfb/cipherSuites.h"

namespace rfbsec {

namespace {

plat::LogSrc vlog("CipherRA4");

// The key message and the nonce message both use this type; only their order tells them apart.
constexpr int kSecExchange = 23;
constexpr uint32_t kKeyExIdRsaOaep = 0x200;
constexpr uint32_t kKeyExIdRsaOaepStrong = 0x300;

// Rounds up to whole bytes, so a modulus slightly short of its nominal size still passes: 2041
// becomes 2048, while 2040 stays 2040.
int roundedBits(int bits) {
  return (bits + 7) / 8 * 8;
}

// The bytes written so far, as a secure buffer.
plat::MBuf<uint8_t> bytesOf(rdr::MemOutStream& os) {
  plat::MBuf<uint8_t> b(reinterpret_cast<const uint8_t*>(os.data()), os.length(), true);
  // The stream's own copy is wiped once the bytes are in the buffer, so os must not be used for
  // its contents afterwards.
  if (os.length() > 0) plat::secureZero(os.data(), size_t(os.length()));
  return b;
}

// Builds a new buffer and moves it into out, so pointers into the old contents do not survive.
// Zero lengths skip memcpy, which must not be given null pointers even then.
void append(plat::MBuf<uint8_t>& out, const uint8_t* data, int length) {
  plat::MBuf<uint8_t> joined(out.length() + length);
  if (out.length()) std::memcpy(joined.data(), out.data(), size_t(out.length()));
  if (length) std::memcpy(joined.data() + out.length(), data, size_t(length));
  out = std::move(joined);
}

// High byte first: 300 becomes 1, 44. Values must stay below 65536, as higher bits are cut off.
void appendU16(plat::MBuf<uint8_t>& out, int value) {
  const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  append(out, b, 2);
}

// The length in front keeps neighbouring values apart: "ab" then "c" gives other bytes than "a"
// then "bc".
void appendSized(plat::MBuf<uint8_t>& out, const plat::MBuf<uint8_t>& value) {
  appendU16(out, value.length());
  append(out, value.data(), value.length());
}

void secureCopy(plat::MBuf<uint8_t>& to, const plat::MBuf<uint8_t>& from) {
  to.setSecure(true);
  to.assign(from.data(), from.length());
}

}  // namespace

// A nonce is as long as the record key, 16 bytes for a 128-bit suite. keySource may be null, in
// which case start() asks for no key.
CipherRA4::CipherRA4(uint32_t suite, rfb::Connection& conn, crypto::RsaPrivateKeyGetter* keySource,
                     bool serverRole)
    : state_(&CipherRA4::readPeerKeys),
      suite_(suite),
      conn_(&conn),
      keySource_(keySource),
      server_(serverRole),
      ephemeral_(std::make_unique<crypto::EcKey>(rfb::cipherSuiteUsesCurve448(suite)
                                                     ? crypto::EcKey::Curve448
                                                     : crypto::EcKey::Curve25519)),
      nonceBytes_(rfb::cipherSuiteRecordKeyBits(suite) / 8),
      oaepBits_((suite & 7) == 3 ? 512 : 256) {
  // These two bits of the suite number set the smallest RSA key accepted from either side: 0x200
  // means 1024 bits, 0x300 means 2048, and other values fail the assertion.
  const uint32_t idBits = suite & 0x300;
  PLAT_ASSERT(idBits == kKeyExIdRsaOaep || idBits == kKeyExIdRsaOaepStrong);
  minRsaBits_ = idBits == kKeyExIdRsaOaep ? 1024 : 2048;
  for (plat::MBuf<uint8_t>* b : {&peerKeyBytes_, &transcript_, &peerPsk_, &ownPsk_, &peerKeyHash_})
    b->setSecure(true);
  peerCurve_.setSecure(true);
  shared_.setSecure(true);
  // Holds both nonces, the viewer's first and the server's second whichever side this is: with
  // 16-byte nonces, bytes 0-15 and 16-31.
  nonces_ = plat::MBuf<uint8_t>(2 * nonceBytes_);
}

CipherRA4::~CipherRA4() {
  // Withdraws a request still outstanding, so that the key source does not call back into a
  // destroyed object.
  if (keySource_ && waiting_) keySource_->cancel(this);
}

void CipherRA4::start(rfb::MsgWriter* writer) {
  writer_ = writer;
  // Must precede the key request, because keyReady writes this key's public half.
  ephemeral_->generate();
  if (keySource_) {
    // Set before the call because keyReady clears it; set afterwards, it would stay true after an
    // immediate answer.
    waiting_ = true;
    // May answer at once, inside the call.
    keySource_->getPrivateKey(this);
  }
}

bool CipherRA4::processMessage(rfb::MsgWriter* writer, rdr::InStream& in) {
  // Fails once the exchange is complete, since no step is left to take a message.
  PLAT_ASSERT(state_);
  writer_ = writer;
  in_ = &in;
  try {
    Step step = state_;
    // On false or a block the checkpoint stays where it was, so the same step runs again when more
    // bytes have arrived. Steps therefore have to tolerate being repeated.
    if (!(this->*step)()) return false;
  } catch (rdr::BlockException&) {
    return false;
  }
  in.setCheckpoint();
  return true;
}

void CipherRA4::keyReady(crypto::RsaPrivateKey& key) {
  try {
    // Cleared before anything can throw, so the destructor does not cancel a request that has
    // already been answered.
    keySource_ = nullptr;
    waiting_ = false;
    const int bits = key.mBits();
    if (roundedBits(bits) < minRsaBits_) {
      throw plat::Exception(plat::kFmt,
                            "RSA key size of %d bits does not meet the %d bits required for %s",
                            bits, minRsaBits_, rfb::cipherSuiteName(suite_).str());
    }
    privateKey_ = key;
    vlog.debug("Local private key has %d bits", privateKey_.mBits());
    localKey_.assign(privateKey_);
    haveKey_ = true;
    rdr::OutStream* os = writer_->startMsg(kSecExchange);
    ephemeral_->writePublic(*os);
    localKey_.write(*os, true);
    writer_->endMsg(server_);
    // The peer's keys came first and the nonce was waiting for ours. Otherwise readPeerKeys sends
    // it.
    if (haveRemoteKey_) sendNonce();
  } catch (plat::Exception& e) {
    // This runs as the key source's callback, outside processMessage, so an error is offered to
    // the connection first and rethrown only if closeOnException returns true.
    if (conn_->closeOnException(e)) throw;
  }
}

bool CipherRA4::readPeerKeys() {
  // A filled shared_ marks the curve half as done; a repeated call goes straight on to the RSA
  // key.
  if (shared_.empty()) {
    crypto::EcKey peer(ephemeral_->curve());
    plat::MBuf<unsigned char> wire;
    wire.setSecure(true);
    if (!peer.readPublic(*in_, &wire)) return false;
    ephemeral_->sharedSecret(shared_, peer);
    // The bytes as received are kept for the transcript that sendNonce builds.
    peerCurve_ = std::move(wire);
    peerCurve_.setSecure(true);
    // The curve value is not read twice when the RSA key is cut short.
    in_->setCheckpoint();
  }
  if (!remoteKey_.read(*in_, true)) return false;
  const int bits = remoteKey_.mBits();
  // The same rounding and minimum as for the local key in keyReady.
  if (roundedBits(bits) < minRsaBits_) throw plat::ProtocolError("illegal key size");
  if (!remoteKey_.hasUsableExponent(kMaxPeerExponentBits))
    throw plat::ProtocolError("illegal public exponent");
  vlog.debug("Remote public key has %d bits", bits);
  haveRemoteKey_ = true;
  if (haveKey_) sendNonce();
  state_ = &CipherRA4::readPeerNonce;
  return true;
}

// Needs both sides' keys, and the two callers make sure of that. Besides sending the nonce it
// captures what later steps need from the keys before they are cleared.
void CipherRA4::sendNonce() {
  {
    rdr::MemOutStream keyForm;
    remoteKey_.write(keyForm, false);
    // This form of the peer's key is what checkPeerIdentity hashes, peerKey() exposes and
    // serialize() saves.
    peerKeyBytes_ = bytesOf(keyForm);
  }
  {
    rdr::MemOutStream own;
    ephemeral_->writePublic(own);
    plat::MBuf<uint8_t> ownCurve = bytesOf(own);
    rdr::MemOutStream t;
    // Viewer values precede server values on both sides, so the two ends assemble identical
    // transcripts.
    const plat::MBuf<uint8_t>& viewerCurve = server_ ? peerCurve_ : ownCurve;
    const plat::MBuf<uint8_t>& serverCurve = server_ ? ownCurve : peerCurve_;
    t.writeBytes(viewerCurve.data(), viewerCurve.length());
    t.writeBytes(serverCurve.data(), serverCurve.length());
    const crypto::RsaPublicKey& viewerKey = server_ ? remoteKey_ : localKey_;
    const crypto::RsaPublicKey& serverKey = server_ ? localKey_ : remoteKey_;
    viewerKey.write(t, true);
    serverKey.write(t, true);
    transcript_ = bytesOf(t);
  }
  // The shared secret was computed in readPeerKeys and the public half is now in the transcript,
  // so the ephemeral keys have no further use.
  ephemeral_->clearKeys();
  peerCurve_.clear();
  uint8_t* own = nonces_.data() + (server_ ? nonceBytes_ : 0);
  crypto::RandomStream random;
  random.readFixed(reinterpret_cast<char*>(own), nonceBytes_);
  rdr::OutStream* os = writer_->startMsg(kSecExchange);
  remoteKey_.encryptOaep(*os, nonceBytes_, own, oaepBits_);
  writer_->endMsg(true);
}

bool CipherRA4::readPeerNonce() {
  // Checks for input first, so that having no bytes yet is not mistaken for a nonce that came too
  // early.
  if (in_->nUnread() == 0) in_->check(true, 1);
  // Without our public key the peer cannot have encrypted anything to it, so data at this point
  // breaks the protocol.
  if (!haveKey_) throw plat::ProtocolError("Public key not yet sent");
  plat::MBuf<unsigned char> plain;
  plain.setSecure(true);
  if (!privateKey_.decryptOaep(*in_, plain, oaepBits_)) return false;
  // Cleared only after a complete decryption, because a false return above needs the private key
  // again.
  privateKey_.clear();
  localKey_.clear();
  remoteKey_.clear();
  // The length has to match exactly before the copy, which fills one fixed half of nonces_.
  if (plain.length() != nonceBytes_) throw plat::ProtocolError("Remote nonce size incorrect");
  std::memcpy(nonces_.data() + (server_ ? 0 : nonceBytes_), plain.data(), size_t(nonceBytes_));
  state_ = nullptr;
  return true;
}

// Layout: sized shared secret, viewer nonce, server nonce, then for PSK suites the viewer's and
// the server's PSK, each sized. A 32-byte secret with 16-byte nonces and no PSK gives 2 + 32 + 32
// = 66 bytes.
void CipherRA4::appendPremaster(plat::MBuf<uint8_t>& out, bool withPsk) {
  plat::MBuf<uint8_t> p;
  p.setSecure(true);
  appendSized(p, shared_);
  append(p, nonces_.data(), nonces_.length());
  if (withPsk) {
    appendSized(p, server_ ? peerPsk_ : ownPsk_);
    appendSized(p, server_ ? ownPsk_ : peerPsk_);
    peerPsk_.clear();
    ownPsk_.clear();
  }
  out = std::move(p);
  out.setSecure(true);
  // The inputs are used up here, so a second call could not produce the same secret.
  shared_.clear();
  nonces_.clear();
}

void CipherRA4::premaster(plat::MBuf<uint8_t>& out) {
  appendPremaster(out, false);
}

// setPsk has to come first, or both PSKs would go in with length zero.
void CipherRA4::premasterPsk(plat::MBuf<uint8_t>& out) {
  appendPremaster(out, true);
}

plat::MBuf<uint8_t> CipherRA4::takeTranscript() {
  plat::MBuf<uint8_t> t = std::move(transcript_);
  // Leaves a fresh, empty buffer behind, so a second call returns nothing.
  transcript_ = plat::MBuf<uint8_t>();
  transcript_.setSecure(true);
  return t;
}

void CipherRA4::setPsk(const plat::MBuf<uint8_t>& peerPsk, const plat::MBuf<uint8_t>& ownPsk,
                       const plat::MBuf<uint8_t>& peerKeyHash) {
  // Both lengths are checked before anything is stored, so a refusal leaves the earlier values
  // alone.
  if (peerPsk.length() < kMinPskBytes || ownPsk.length() < kMinPskBytes)
    throw plat::ProtocolError("PSK too short");
  secureCopy(peerPsk_, peerPsk);
  secureCopy(ownPsk_, ownPsk);
  secureCopy(peerKeyHash_, peerKeyHash);
}

// Usable once sendNonce or unserialize has filled peerKeyBytes_. A missing key or a hash of the
// wrong length is reported just like a mismatch.
void CipherRA4::checkPeerIdentity() const {
  if (peerKeyBytes_.empty() || peerKeyHash_.length() != kPskHashBytes)
    throw rfb::BadIdException("Bad peer identity");
  uint8_t digest[kPskHashBytes];
  crypto::Sha sha(256);
  sha.update(size_t(peerKeyBytes_.length()), peerKeyBytes_.data());
  sha.final(digest, sizeof(digest));
  if (!plat::memEqualConstTime(digest, peerKeyHash_.data(), sizeof(digest)))
    throw rfb::BadIdException("Bad peer identity");
}

void CipherRA4::checkPskHints(rfb::Connection& conn, bool serverRole, const rfb::PskHintList& hints,
                              plat::MBuf<uint8_t>& peerPsk, plat::MBuf<uint8_t>& ownPsk,
                              plat::MBuf<uint8_t>& peerKeyHash) {
  plat::MBuf<unsigned char> own, peer, hash;
  own.setSecure(true);
  peer.setSecure(true);
  hash.setSecure(true);
  crypto::readPskParams(conn.ioProperties(), own, peer, &hash);
  // The viewer's PSK is hashed first on either side: the server passes (peer, own), the viewer
  // (own, peer).
  const plat::MBuf<uint8_t> expected = serverRole ? pskHash(peer, own) : pskHash(own, peer);
  for (const rfb::PskHint& h : hints) {
    const char* type = h.hintType.get();
    // Hints of other types are skipped, but each one of this type has to match.
    if (!type || std::strcmp(type, kPskHashHint) != 0) continue;
    // Both lengths are public; only the bytes are compared in constant time.
    if (h.hint.length() != expected.length() ||
        !plat::memEqualConstTime(h.hint.data(), expected.data(), size_t(expected.length())))
      throw plat::ProtocolError("Client hinted at wrong PSK");
  }
  // The results are handed out only after the hints have passed; on an exception the caller's
  // buffers are unchanged.
  peerPsk = std::move(peer);
  ownPsk = std::move(own);
  peerKeyHash = std::move(hash);
  peerPsk.setSecure(true);
  ownPsk.setSecure(true);
  peerKeyHash.setSecure(true);
}

plat::MBuf<uint8_t> CipherRA4::pskHash(const plat::MBuf<uint8_t>& a, const plat::MBuf<uint8_t>& b) {
  crypto::Sha sha(256);
  const uint8_t la[2] = {uint8_t(a.length() >> 8), uint8_t(a.length())};
  const uint8_t lb[2] = {uint8_t(b.length() >> 8), uint8_t(b.length())};
  sha.update(2, la);
  sha.update(size_t(a.length()), a.data());
  sha.update(2, lb);
  sha.update(size_t(b.length()), b.data());
  plat::MBuf<uint8_t> out(kPskHashBytes);
  sha.final(out.data(), size_t(kPskHashBytes));
  return out;
}

// For the check in checkPskHints to succeed, a must be the viewer's PSK and b the server's.
rfb::PskHint CipherRA4::makePskHint(const rfb::SecNums& suites, const plat::MBuf<uint8_t>& a,
                                    const plat::MBuf<uint8_t>& b) {
  rfb::PskHint h;
  h.hintType = plat::String(kPskHashHint);
  h.hint = pskHash(a, b);
  h.hint.setSecure(true);
  h.suites = suites;
  return h;
}

// A view, not a copy: it is valid only while this object lives and peerKeyBytes_ is unchanged, and
// it is empty until sendNonce has run.
std::span<const uint8_t> CipherRA4::peerKey() const {
  return std::span<const uint8_t>(peerKeyBytes_.data(), size_t(peerKeyBytes_.length()));
}

void CipherRA4::serialize(rdr::OutStream& os) const {
  // Only a finished exchange can be saved; the peer's key is all that is kept of it.
  PLAT_ASSERT(!state_);
  os.writeU16(uint16_t(peerKeyBytes_.length()));
  os.writeBytes(peerKeyBytes_.data(), peerKeyBytes_.length());
}

void CipherRA4::unserialize(rdr::InStream& is) {
  // The restored object counts as finished. A key request still open is withdrawn, so that no late
  // answer starts sending key messages.
  state_ = nullptr;
  if (keySource_ && waiting_) keySource_->cancel(this);
  keySource_ = nullptr;
  waiting_ = false;
  const int length = is.readU16();
  plat::MBuf<uint8_t> bytes(length);
  if (length) is.readFixed(reinterpret_cast<char*>(bytes.data()), length);
  peerKeyBytes_ = std::move(bytes);
  peerKeyBytes_.setSecure(true);
}

}  // namespace rfbsec
