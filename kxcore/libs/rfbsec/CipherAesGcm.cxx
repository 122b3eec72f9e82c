/*
 * Moves a connection's byte streams, and its datagram channel if it has one, onto authenticated
 * records keyed from a CipherCore. The first switch of a direction lays a tagged stream over the
 * raw one noted by init(); later switches re-key it in place or, in the HMAC variant, may replace
 * it with the other kind. A datagram endpoint serves both directions at once, so it is installed
 * only when both have keys. Saving and restoring carries the stream states over to another object.
 */
#include "rfbsec/CipherAesGcm.h"

#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/CipherCore.h"
#include "rfb/MsgWriter.h"
#include "rfb/SConnection.h"
#include "rfb/cipherSuites.h"

namespace rfbsec {

namespace {

// In bits: the full 20-byte SHA-1 digest, used for streams and datagrams alike.
constexpr int kHmacDigestBits = 160;
// These two values are written into saved states, so changing them would make older states
// unreadable.
constexpr uint8_t kKindAes = 1;
constexpr uint8_t kKindHmac = 2;

// The result also indexes aesKeyed_ and hmacKeyed_, which have two elements.
crypto::DgramDirection direction(bool incoming) {
  return incoming ? crypto::DIR_IN : crypto::DIR_OUT;
}

// The stream flag chooses between stream and datagram key material, which are drawn separately.
// The buffer is marked secure before the core fills it.
plat::MBuf<unsigned char> material(const rfb::CipherCore& core, int length, bool incoming,
                                   bool stream) {
  plat::MBuf<uint8_t> m;
  m.setSecure(true);
  core.keyingMaterial(m, length, incoming, stream);
  return m;
}

// There is no range check: from + length must lie within m. The callers request at least as many
// bytes as they slice.
plat::MBuf<unsigned char> slice(const plat::MBuf<unsigned char>& m, int from, int length) {
  return plat::MBuf<unsigned char>(m.data() + from, length, true);
}

}  // namespace

// Base

CipherAesGcmBase::~CipherAesGcmBase() {
  // The endpoint goes before the channel it was built over. The connection was given plain
  // pointers to the streams, so it must have finished with them by now.
  aesDgram.reset();
  connDgram_.reset();
  ais.reset();
  aos.reset();
}

// Has to run before a protected stream is made, since it takes the connection's current streams as
// the raw ones that records are written to and read from.
void CipherAesGcmBase::init(rfb::SConnection& conn, bool server) {
  server_ = server;
  conn_ = &conn;
  rawIn_ = &conn.getInStream();
  rawOut_ = &conn.getOutStream();
  connDgram_ = conn.mediaDgram;
}

void CipherAesGcmBase::makeInStream() {
  auto s = std::make_unique<crypto::AesGcmInStream>(rawIn_, kInBufferBytes);
  // Set before the stream becomes the connection's, so that no tag decision can come without a
  // receiver.
  s->cb = this;
  ais = std::move(s);
  conn_->setInStream(ais.get());
}

void CipherAesGcmBase::makeOutStream() {
  aos = std::make_unique<crypto::AesGcmOutStream>(rawOut_, kOutBufferBytes);
  conn_->setOutStream(aos.get());
}

void CipherAesGcmBase::makeDgram() {
  aesDgram.reset(new crypto::AesGcmDgram(connDgram_));
  // A new endpoint has no keys; a flag left true would let it be installed with one direction
  // unkeyed.
  aesKeyed_[0] = aesKeyed_[1] = false;
}

void CipherAesGcmBase::keyDgram(const rfb::CipherCore& core, bool incoming, int keyBytes) {
  // Key first, nonce behind it: a 16-byte key takes 28 bytes, the key in 0-15 and the nonce in
  // 16-27.
  plat::MBuf<unsigned char> m = material(core, keyBytes + kNonceBytes, incoming, false);
  aesDgram->setKey(slice(m, 0, keyBytes), m.data() + keyBytes, direction(incoming));
  aesKeyed_[direction(incoming)] = true;
}

bool CipherAesGcmBase::switchAesDgram(const rfb::CipherCore& core, bool incoming, int keyBytes) {
  if (!connDgram_) return false;
  // Sampled before keyDgram sets a flag, or the first complete keying would look like a re-key.
  // Example: switchIn keys one direction and returns false, switchOut completes the pair, installs
  // and returns true, and the next switchIn only changes a key.
  const bool wasInstalled = aesDgram && aesKeyed_[0] && aesKeyed_[1];
  if (!aesDgram) makeDgram();
  keyDgram(core, incoming, keyBytes);
  // Once installed, a re-key of one direction happens in place.
  if (wasInstalled || !aesKeyed_[0] || !aesKeyed_[1]) return false;
  installDgram(plat::SharedPtr<io::Dgram>(aesDgram));
  return true;
}

void CipherAesGcmBase::installDgram(const plat::SharedPtr<io::Dgram>& dgram) {
  conn_->mediaDgram = dgram;
  conn_->transportAvailable();
}

void CipherAesGcmBase::closeOutput(crypto::TaggedOutStream* os) {
  // A message the protocol still holds belongs to the old keys.
  if (rfb::MsgWriter* w = conn_->protoWriter()) {
    // Flushing first moves the protocol's bytes into the open record, which flushMessage then
    // closes. In the other order they would end up under the new keys. Before the first switch os
    // is null and the bytes leave through the raw stream.
    if (rdr::OutStream* s = w->getOutStream()) s->flush();
  }
  if (os) os->flushMessage();
}

void CipherAesGcmBase::tagDecided(crypto::TaggedInStream*) {
  conn_->suspendMsgs(false);
}

// AES-GCM only

CipherAesGcm::CipherAesGcm(uint32_t suite, rfb::SConnection& conn, bool server)
    : keyBytes_(rfb::cipherSuiteRecordKeyBits(suite) / 8) {
  init(conn, server);
}

CipherAesGcm::~CipherAesGcm() = default;

void CipherAesGcm::switchIn(const rfb::CipherCore& core) {
  // Bytes sealed with the old key could not be verified once it is replaced, so leftovers end the
  // switch before anything changes.
  if (ais && ais->pending()) throw plat::ProtocolError("AES-GCM-tagged data remaining");
  if (!ais) makeInStream();
  plat::MBuf<unsigned char> m = material(core, keyBytes_ + kNonceBytes, true, true);
  ais->setKey(slice(m, 0, keyBytes_), m.data() + keyBytes_);
  switchAesDgram(core, true, keyBytes_);
}

void CipherAesGcm::switchOut(const rfb::CipherCore& core) {
  // Comes before makeOutStream, so buffered data still leaves the old way: raw at the first
  // switch, under the old key later.
  closeOutput(aos.get());
  if (!aos) makeOutStream();
  plat::MBuf<unsigned char> m = material(core, keyBytes_ + kNonceBytes, false, true);
  aos->setKey(slice(m, 0, keyBytes_), m.data() + keyBytes_);
  switchAesDgram(core, false, keyBytes_);
}

// Only the stream states are written. Datagram keys are derived again from the core in
// restoreState.
void CipherAesGcm::saveState(rdr::OutStream& os) {
  PLAT_ASSERT(ais && aos);
  ais->serialize(os);
  aos->serialize(os);
}

void CipherAesGcm::restoreState(rdr::InStream& is, const rfb::CipherCore& core) {
  makeInStream();
  makeOutStream();
  ais->unserialize(is);
  aos->unserialize(is);
  // Both directions are keyed here in one go, so the endpoint can be installed without the check
  // in switchAesDgram.
  if (connDgram_) {
    makeDgram();
    keyDgram(core, true, keyBytes_);
    keyDgram(core, false, keyBytes_);
    installDgram(plat::SharedPtr<io::Dgram>(aesDgram));
  }
}

// AES-GCM-128 or HMAC-SHA1

CipherAesGcmHmacSha1::CipherAesGcmHmacSha1(rfb::SConnection& conn, bool server) {
  init(conn, server);
}

CipherAesGcmHmacSha1::~CipherAesGcmHmacSha1() {
  hmacDgram.reset();
  his.reset();
  hos.reset();
}

void CipherAesGcmHmacSha1::makeHmacInStream() {
  auto s = std::make_unique<crypto::HmacShaInStream>(rawIn_, kHmacDigestBits, kInBufferBytes);
  s->cb = this;
  his = std::move(s);
  conn_->setInStream(his.get());
  // The AES stream is dropped only after the connection points at its successor; otherwise the
  // connection would hold a dangling pointer for a moment.
  ais.reset();
}

void CipherAesGcmHmacSha1::makeHmacOutStream() {
  hos = std::make_unique<crypto::HmacShaOutStream>(rawOut_, kHmacDigestBits, kOutBufferBytes);
  conn_->setOutStream(hos.get());
  aos.reset();
}

// Follows the rule of switchAesDgram. When both directions move from level 1 to 2, the first call
// only prepares the HMAC endpoint while the AES one stays in use; the second installs it and
// returns true.
bool CipherAesGcmHmacSha1::switchHmacDgram(const rfb::CipherCore& core, bool incoming) {
  if (!connDgram_) return false;
  const bool wasInstalled = hmacDgram && hmacKeyed_[0] && hmacKeyed_[1];
  if (!hmacDgram) {
    hmacDgram.reset(new crypto::HmacShaDgram(connDgram_, kHmacDigestBits));
    hmacKeyed_[0] = hmacKeyed_[1] = false;
  }
  plat::MBuf<unsigned char> m = material(core, kStreamMaterialBytes, incoming, false);
  hmacDgram->setKey(slice(m, 0, kHmacKeyBytes), m.data() + kHmacKeyBytes, direction(incoming));
  hmacKeyed_[direction(incoming)] = true;
  if (wasInstalled || !hmacKeyed_[0] || !hmacKeyed_[1]) return false;
  installDgram(plat::SharedPtr<io::Dgram>(hmacDgram));
  return true;
}

void CipherAesGcmHmacSha1::switchIn(const rfb::CipherCore& core) {
  if (ais && ais->pending()) throw plat::ProtocolError("AES-GCM-tagged data remaining");
  if (his && his->pending()) throw plat::ProtocolError("HMAC-tagged data remaining");
  // All 80 bytes are drawn at either level; AES uses just the first 28.
  plat::MBuf<unsigned char> m = material(core, kStreamMaterialBytes, true, true);
  switch (core.inLevel) {
    case 1:
      if (!ais) {
        makeInStream();
        his.reset();
      }
      ais->setKey(slice(m, 0, kAesKeyBytes), m.data() + kAesKeyBytes);
      // True means the connection has just been given the AES endpoint, so only now can the HMAC
      // one be let go.
      if (switchAesDgram(core, true, kAesKeyBytes)) hmacDgram.reset();
      break;
    case 2:
      if (!his) makeHmacInStream();
      his->setKey(slice(m, 0, kHmacKeyBytes), m.data() + kHmacKeyBytes);
      if (switchHmacDgram(core, true)) aesDgram.reset();
      break;
    default:
      break;
  }
}

void CipherAesGcmHmacSha1::switchOut(const rfb::CipherCore& core) {
  // At most one of hos and aos exists between switches; before the first one both are null and
  // only the protocol's buffer is flushed.
  closeOutput(hos ? static_cast<crypto::TaggedOutStream*>(hos.get()) : aos.get());
  plat::MBuf<unsigned char> m = material(core, kStreamMaterialBytes, false, true);
  switch (core.outLevel) {
    case 1:
      if (!aos) {
        makeOutStream();
        hos.reset();
      }
      aos->setKey(slice(m, 0, kAesKeyBytes), m.data() + kAesKeyBytes);
      if (switchAesDgram(core, false, kAesKeyBytes)) hmacDgram.reset();
      break;
    case 2:
      if (!hos) makeHmacOutStream();
      hos->setKey(slice(m, 0, kHmacKeyBytes), m.data() + kHmacKeyBytes);
      if (switchHmacDgram(core, false)) aesDgram.reset();
      break;
    default:
      break;
  }
}

void CipherAesGcmHmacSha1::saveState(rdr::OutStream& os) {
  PLAT_ASSERT((ais || his) && (aos || hos));
  // The kind is stored per direction, because input and output can be at different levels.
  os.writeU8(ais ? kKindAes : kKindHmac);
  if (ais)
    ais->serialize(os);
  else
    his->serialize(os);
  os.writeU8(aos ? kKindAes : kKindHmac);
  if (aos)
    aos->serialize(os);
  else
    hos->serialize(os);
}

// Reads in the order saveState writes, input before output. A kind byte other than 1 is taken as
// HMAC.
void CipherAesGcmHmacSha1::restoreState(rdr::InStream& is) {
  if (is.readU8() == kKindAes) {
    makeInStream();
    his.reset();
    ais->unserialize(is);
  } else {
    makeHmacInStream();
    his->unserialize(is);
  }
  if (is.readU8() == kKindAes) {
    makeOutStream();
    hos.reset();
    aos->unserialize(is);
  } else {
    makeHmacOutStream();
    hos->unserialize(is);
  }
}

}  // namespace rfbsec
