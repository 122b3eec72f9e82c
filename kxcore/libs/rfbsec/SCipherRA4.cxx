/*
 * Runs the server side of the RA4 suites as three ciphers that share one key exchange and differ
 * in their records and, for the pre-shared-key one, in the premaster. startExchange starts the
 * exchange and processSecExchange feeds it the viewer's payloads. When the exchange finishes, its
 * secret and transcript go into cipherCore, from which the record layers take their keys in the
 * two change methods. The factories at the end register the suite ids and build the ciphers.
 */
#include "rfbsec/SCipherRA4.h"

#include "crypto/PskParams.h"
#include "plat/Exception.h"
#include "rfb/PskHint.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"
#include "rfbsec/SCipherFactoryMgr.h"

namespace rfbsec {

namespace {

std::span<const uint8_t> spanOf(const plat::MBuf<uint8_t>& b) {
  return std::span<const uint8_t>(b.data(), size_t(b.length()));
}

// True from kAuthenticated onwards, through initialising to normal operation; any other state
// counts as not yet authenticated. RA4ne uses it to decide when encryption may be dropped.
bool authenticated(const rfb::SConnection& conn) {
  const rfb::SConnection::State s = conn.getState();
  return s == rfb::SConnection::kAuthenticated || s == rfb::SConnection::kInitialising ||
         s == rfb::SConnection::kNormal;
}

}  // namespace

// Base

SCipherRA4Base::SCipherRA4Base(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                               crypto::RsaPrivateKeyGetter* keySource)
    : SCipher(suite, conn, verifier), exchange(suite, conn, keySource, true) {}

SCipherRA4Base::~SCipherRA4Base() = default;

// The span points into cipherCore's own buffer, so it holds only as long as that identifier is
// neither changed nor destroyed.
std::span<const uint8_t> SCipherRA4Base::bindingData() const {
  const plat::MBuf<uint8_t>& id = cipherCore.sessionId;
  return std::span<const uint8_t>(id.data(), size_t(id.length()));
}

void SCipherRA4Base::takePremaster(plat::MBuf<uint8_t>& out) {
  exchange.premaster(out);
}

// Returns false when the payload is not complete yet, and true once a step was consumed. Only the
// step that finishes the exchange goes on to the key schedule: the viewer's key message returns
// early with true, the viewer's nonce message runs to the end.
bool SCipherRA4Base::processSecExchange() {
  const bool consumed = exchange.processMessage(writer(), msgIn());
  if (!consumed || !exchange.isFinished()) return consumed;
  plat::MBuf<uint8_t> secret;
  // Marked secure before any secret byte is written into it.
  secret.setSecure(true);
  // Virtual, so the pre-shared-key cipher adds its keys to the secret here without a process
  // method of its own.
  takePremaster(secret);
  plat::MBuf<uint8_t> transcript = exchange.takeTranscript();
  transcript.setSecure(true);
  cipherCore.establishSharedSecret(spanOf(secret), spanOf(transcript));
  secret.clear();
  transcript.clear();
  // Comes last because the core must hold the shared secret before the exchange is declared
  // finished.
  finishExchange();
  return consumed;
}

// RA4

SCipherRA4::SCipherRA4(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                       crypto::RsaPrivateKeyGetter* keySource)
    : SCipherRA4Base(suite, conn, verifier, keySource), records(suite, conn, true) {}

SCipherRA4::~SCipherRA4() = default;

void SCipherRA4::startExchange(std::span<const uint8_t> peerRandom,
                               std::span<const uint8_t> ownRandom, const rfb::PskHintList& hints,
                               std::span<const uint8_t> transcript) {
  // The base class takes the randoms and the transcript first, because start can get the private
  // key at once and send message 1 before it returns.
  SCipher::startExchange(peerRandom, ownRandom, hints, transcript);
  exchange.start(writer());
}

// Moves only the viewer-to-server direction to the core's keys; the other direction waits for
// changeOutgoingKeys.
void SCipherRA4::changeIncomingKeys() {
  records.switchIn(cipherCore);
}

void SCipherRA4::changeOutgoingKeys() {
  records.switchOut(cipherCore);
}

// The stream has no markers between the three parts here, so unserialize must read them in this
// same order: base class, exchange, records.
void SCipherRA4::serialize(rdr::OutStream& os) {
  SCipher::serialize(os);
  exchange.serialize(os);
  records.saveState(os);
}

void SCipherRA4::unserialize(rdr::InStream& is) {
  SCipher::unserialize(is);
  exchange.unserialize(is);
  // The records are restored with the help of cipherCore, so the base class part has to be read
  // before them.
  records.restoreState(is, cipherCore);
}

// RA4ne

SCipherRA4ne::SCipherRA4ne(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                           crypto::RsaPrivateKeyGetter* keySource)
    : SCipherRA4Base(suite, conn, verifier, keySource), records(conn, true) {}

SCipherRA4ne::~SCipherRA4ne() = default;

void SCipherRA4ne::startExchange(std::span<const uint8_t> peerRandom,
                                 std::span<const uint8_t> ownRandom, const rfb::PskHintList& hints,
                                 std::span<const uint8_t> transcript) {
  SCipher::startExchange(peerRandom, ownRandom, hints, transcript);
  exchange.start(writer());
}

void SCipherRA4ne::changeIncomingKeys() {
  records.switchIn(cipherCore);
}

void SCipherRA4ne::changeOutgoingKeys() {
  records.switchOut(cipherCore);
}

// Level 1 passes at any time and level 2 only after authentication; 0 or 3 is refused in every
// state.
void SCipherRA4ne::checkIncomingLevel(unsigned level) {
  if (level != 1 && level != 2) throw plat::ProtocolError("invalid level");
  if (level == 2 && !authenticated(connection()))
    throw plat::ProtocolError("cannot drop encryption yet");
}

// The connection must have entered an authenticated state before this call, or the assertion
// fails. Only the server's output drops to level 2 here; the viewer's direction is checked
// separately in checkIncomingLevel.
void SCipherRA4ne::authenticationComplete() {
  PLAT_ASSERT(authenticated(connection()));
  cipherCore.setOutLevel(2);
}

// Same order as in unserialize. Unlike the other two ciphers, the records here are restored
// without being handed cipherCore.
void SCipherRA4ne::serialize(rdr::OutStream& os) {
  SCipher::serialize(os);
  exchange.serialize(os);
  records.saveState(os);
}

void SCipherRA4ne::unserialize(rdr::InStream& is) {
  SCipher::unserialize(is);
  exchange.unserialize(is);
  records.restoreState(is);
}

// RA4-PSK

SCipherRA4Psk::SCipherRA4Psk(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                             crypto::RsaPrivateKeyGetter* keySource)
    : SCipherRA4Base(suite, conn, verifier, keySource), records(suite, conn, true) {
  peerPsk_.setSecure(true);
  ownPsk_.setSecure(true);
  peerKeyHash_.setSecure(true);
}

SCipherRA4Psk::~SCipherRA4Psk() = default;

void SCipherRA4Psk::startExchange(std::span<const uint8_t> peerRandom,
                                  std::span<const uint8_t> ownRandom, const rfb::PskHintList& hints,
                                  std::span<const uint8_t> transcript) {
  // Base class first, as in the other RA4 ciphers, since start may already send.
  SCipher::startExchange(peerRandom, ownRandom, hints, transcript);
  exchange.start(writer());
  // Hints for other suites are left out, so a viewer that offers several suites is checked only
  // against the hints for the one chosen.
  const rfb::PskHintList mine = hints.forSuite(number());
  CipherRA4::checkPskHints(connection(), true, mine, peerPsk_, ownPsk_, peerKeyHash_);
  // Setting the keys after start is early enough: they enter only the premaster, which is taken
  // when the viewer's last message has been processed. A key that is too short throws here, before
  // the properties are dropped.
  exchange.setPsk(peerPsk_, ownPsk_, peerKeyHash_);
  // The exchange holds the keys now; the flags would keep them in hex for
  // the connection's life and take them wherever the flags go. Not earlier:
  // the suite choice reads them for every suite offered.
  for (const char* prefix : crypto::kPskParamPrefixes)
    connection().dropIoProperties(prefix);
  // These members only carry the keys from checkPskHints to setPsk and stay empty afterwards.
  peerPsk_.clear();
  ownPsk_.clear();
  peerKeyHash_.clear();
}

// Replaces the plain premaster with the one that also covers both pre-shared keys; the exchange
// wipes its copies of them as it does so.
void SCipherRA4Psk::takePremaster(plat::MBuf<uint8_t>& out) {
  exchange.premasterPsk(out);
}

void SCipherRA4Psk::changeIncomingKeys() {
  records.switchIn(cipherCore);
}

void SCipherRA4Psk::changeOutgoingKeys() {
  records.switchOut(cipherCore);
}

void SCipherRA4Psk::peerDigestVerified(int, const uint8_t*) {
  // The key exchange named the peer once; renewals keep its key, and a
  // transferred connection carries no expected hash to check again.
  if (cipherCore.initialCookies) exchange.checkPeerIdentity();
}

void SCipherRA4Psk::serialize(rdr::OutStream& os) {
  SCipher::serialize(os);
  exchange.serialize(os);
  records.saveState(os);
}

void SCipherRA4Psk::unserialize(rdr::InStream& is) {
  SCipher::unserialize(is);
  exchange.unserialize(is);
  records.restoreState(is, cipherCore);
}

// Factories

SCipherRA4Factory::SCipherRA4Factory(SCipherFactoryMgr* m, crypto::RsaPrivateKeyGetter* keys,
                                     rfb::SecVerifier* v)
    : SCipherFactory(m, 0x0202, 0x0303), verifier(v), keySource(keys) {
  // The base constructor takes two ids, so the third is registered here. The base destructor
  // removes all three, since it searches by factory and not by id.
  if (mgr) mgr->registerFactory(0x0B03, this);
}

std::unique_ptr<rfb::SCipher> SCipherRA4Factory::create(uint32_t suite, rfb::SConnection& conn) {
  return std::make_unique<SCipherRA4>(suite, conn, verifier, keySource);
}

SCipherRA4neFactory::SCipherRA4neFactory(SCipherFactoryMgr* m, crypto::RsaPrivateKeyGetter* keys,
                                         rfb::SecVerifier* v)
    : SCipherFactory(m, 0x0204, 0), verifier(v), keySource(keys) {}

std::unique_ptr<rfb::SCipher> SCipherRA4neFactory::create(uint32_t suite, rfb::SConnection& conn) {
  return std::make_unique<SCipherRA4ne>(suite, conn, verifier, keySource);
}

SCipherRA4PskFactory::SCipherRA4PskFactory(SCipherFactoryMgr* m, crypto::RsaPrivateKeyGetter* keys,
                                           rfb::SecVerifier* v)
    : SCipherFactory(m, 0x0602, 0x0703), verifier(v), keySource(keys) {
  // Third id, registered as in SCipherRA4Factory.
  if (mgr) mgr->registerFactory(0x0F03, this);
}

std::unique_ptr<rfb::SCipher> SCipherRA4PskFactory::create(uint32_t suite, rfb::SConnection& conn) {
  return std::make_unique<SCipherRA4Psk>(suite, conn, verifier, keySource);
}

// Makes the same check as startExchange, but before a cipher exists, and turns its exception into
// a plain no. The keys it reads go into local buffers and are dropped on return; the connection's
// properties stay as they are for the next suite asked about.
bool SCipherRA4PskFactory::isReady(uint32_t suite, const rfb::PskHintList& hints,
                                   rfb::SConnection& conn) {
  plat::MBuf<uint8_t> peer, own, hash;
  try {
    CipherRA4::checkPskHints(conn, true, hints.forSuite(suite), peer, own, hash);
  } catch (plat::Exception&) {
    return false;
  }
  return true;
}

}  // namespace rfbsec
