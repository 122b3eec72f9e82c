/*
 * Wraps an mbedtls curve group with an optional private number d and a public point Q, and reads
 * and writes them in their stream forms. The Montgomery curves serve key agreement and the NIST
 * curves ECDSA; the other kind of curve raises an exception. Methods that load or make a key wipe
 * the old one first, and those given a private number compute Q from it. Reads call
 * setCheckpoint() only once the value has been accepted.
 */
#include "crypto/EcKey.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

#include "crypto/MbedTlsException.h"
#include "crypto/RandomStream.h"
#include "crypto/impl/MessageDigest.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

struct EcKey::Impl {
  Curve curve;
  mbedtls_ecp_group grp;
  mbedtls_mpi d;        // 0 when the key has no private part
  mbedtls_ecp_point Q;  // on the Montgomery curves only X is used, Z = 1

  explicit Impl(Curve c) : curve(c) {
    mbedtls_ecp_group_init(&grp);
    mbedtls_mpi_init(&d);
    mbedtls_ecp_point_init(&Q);
  }
  // The library's frees zero what they release.
  ~Impl() {
    mbedtls_ecp_point_free(&Q);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_group_free(&grp);
  }
  // Freeing zeroes the old values, and the new init makes d and Q usable again. The group stays
  // loaded, so the object keeps its curve.
  void clearKeys() {
    mbedtls_ecp_point_free(&Q);
    mbedtls_ecp_point_init(&Q);
    mbedtls_mpi_free(&d);
    mbedtls_mpi_init(&d);
  }
  // Relies on Curve25519 and Curve448 being the enumerators below 2; reordering the enum would
  // send keys down the wrong branch.
  bool montgomery() const { return curve < 2; }
  // Size of the field prime in whole bytes: 32 for Curve25519, 56 for Curve448, 66 for P-521.
  int fieldBytes() const { return int(mbedtls_mpi_size(&grp.P)); }
};

namespace {

// Stands before a NIST-curve public key in writePublic() and is demanded by readPublic(). The
// Montgomery form has no such marker.
constexpr uint32_t kPointMagic = 0xFFFECD5A;
// 521 bits round up to 66 bytes, the longest private number or signature half among these curves.
constexpr int kMaxPrivateBytes = 66;  // P-521
// Ample for the longest uncompressed point, 1 + 2 * 66 = 133 bytes on P-521, and for whatever
// length a one-byte prefix can announce.
constexpr int kMaxPointBytes = 256;

mbedtls_ecp_group_id groupId(EcKey::Curve curve) {
  switch (curve) {
    case EcKey::Curve25519:
      return MBEDTLS_ECP_DP_CURVE25519;
    case EcKey::Curve448:
      return MBEDTLS_ECP_DP_CURVE448;
    case EcKey::P224:
      return MBEDTLS_ECP_DP_SECP224R1;
    case EcKey::P256:
      return MBEDTLS_ECP_DP_SECP256R1;
    case EcKey::P384:
      return MBEDTLS_ECP_DP_SECP384R1;
    case EcKey::P521:
      return MBEDTLS_ECP_DP_SECP521R1;
  }
  // Reached for a value outside the enum; the group load then fails and the constructor throws.
  return MBEDTLS_ECP_DP_NONE;
}

const char* curveName(int curve) {
  switch (curve) {
    case EcKey::Curve25519:
      return "Curve25519";
    case EcKey::Curve448:
      return "Curve448";
    case EcKey::P224:
      return "P224";
    case EcKey::P256:
      return "P256";
    case EcKey::P384:
      return "P384";
    case EcKey::P521:
      return "P521";
    default:
      return "unknown";
  }
}

// Stack bytes that are wiped however the scope is left.
template <int N>
struct Wiped {
  unsigned char bytes[N];
  ~Wiped() { mbedtls_platform_zeroize(bytes, sizeof(bytes)); }
};

struct Mpi {
  mbedtls_mpi n;
  Mpi() { mbedtls_mpi_init(&n); }
  ~Mpi() { mbedtls_mpi_free(&n); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};

// Callers must use the returned pointer and not assume that the bytes are in dst.
const unsigned char* readInto(rdr::InStream& in, unsigned char* dst, int len) {
  return static_cast<const unsigned char*>(in.readBytes(dst, len));
}

}  // namespace

EcKey::EcKey(Curve curve) : impl(new Impl(curve)) {
  int ret = mbedtls_ecp_group_load(&impl->grp, groupId(curve));
  if (ret != 0) {
    // The destructor does not run when a constructor throws, so impl has to be released here.
    delete impl;
    throw MbedTlsException("mbedtls_ecp_group_load", ret);
  }
}

EcKey::~EcKey() {
  delete impl;
}

EcKey::Curve EcKey::curve() const {
  return impl->curve;
}

int EcKey::keyBytes() const {
  return impl->fieldBytes();
}

void EcKey::clearKeys() {
  impl->clearKeys();
}

void EcKey::generate() {
  clearKeys();
  int ret = mbedtls_ecp_gen_keypair(&impl->grp, &impl->d, &impl->Q, randomCallback, nullptr);
  if (ret != 0) throw MbedTlsException("mbedtls_ecp_gen_keypair", ret);
}

void EcKey::writePublic(rdr::OutStream& out) const {
  if (impl->montgomery()) {
    // The value is little-endian and padded to the full field size, because readPublic() accepts
    // no other length: for Curve25519 a length byte of 32 and 32 bytes.
    const int n = keyBytes();
    unsigned char value[kMaxPointBytes];
    int ret = mbedtls_mpi_write_binary_le(&impl->Q.X, value, size_t(n));
    PLAT_ASSERT(!ret);
    out.writeU8(uint8_t(n));
    out.writeBytes(value, n);
    return;
  }
  unsigned char point[kMaxPointBytes];
  size_t len = 0;
  int ret = mbedtls_ecp_point_write_binary(&impl->grp, &impl->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &len,
                                           point, sizeof(point));
  PLAT_ASSERT(!ret && len <= 256);
  // Marker, one length byte, then the uncompressed point: 65 bytes on P-256. An object without a
  // key gives the one-byte encoding of the point at infinity, which readPublic() refuses.
  out.writeU32(kPointMagic);
  out.writeU8(uint8_t(len));
  out.writeBytes(point, int(len));
}

// The bare point without marker or length, so the reader has to know its size from the curve.
void EcKey::writePoint(rdr::OutStream& out) const {
  PLAT_ASSERT(impl->curve != Curve25519 && impl->curve != Curve448);
  unsigned char point[kMaxPointBytes];
  size_t len = 0;
  int ret = mbedtls_ecp_point_write_binary(&impl->grp, &impl->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &len,
                                           point, sizeof(point));
  PLAT_ASSERT(!ret && len <= 256);
  out.writeBytes(point, int(len));
}

// Returns true or throws. wire receives the length byte and value as they stood on the stream, 33
// bytes for Curve25519, and is filled on the Montgomery branch only.
bool EcKey::readPublic(rdr::InStream& in, plat::MBuf<unsigned char>* wire) {
  clearKeys();
  if (impl->montgomery()) {
    const int n = keyBytes();
    const int length = in.readU8();
    if (length != n) throw plat::Exception("Bad length");
    unsigned char copy[kMaxPointBytes];
    const unsigned char* value = readInto(in, copy, n);
    if (wire) {
      wire->assign(nullptr, n + 1);
      wire->data()[0] = uint8_t(n);
      memcpy(wire->data() + 1, value, size_t(n));
    }
    int ret = mbedtls_mpi_read_binary_le(&impl->Q.X, value, size_t(n));
    // Z = 1 marks the point as affine; with Z left at 0 the library would take it for the point at
    // infinity.
    if (ret == 0) ret = mbedtls_mpi_lset(&impl->Q.Z, 1);
    if (ret != 0) throw MbedTlsException("Error reading public value", ret);
    in.setCheckpoint();
    return true;
  }
  if (in.readU32() != kPointMagic) throw plat::Exception("Invalid public key");
  const int length = in.readU8();
  // Allows the one-byte infinity encoding and the uncompressed size, 65 on P-256; a compressed
  // point of 33 bytes is refused. Infinity gets past this test but not past
  // mbedtls_ecp_check_pubkey().
  if (length != 1 && length != 2 * impl->fieldBytes() + 1)
    throw plat::Exception("Invalid public key");
  unsigned char copy[kMaxPointBytes];
  const unsigned char* point = readInto(in, copy, length);
  int ret = mbedtls_ecp_point_read_binary(&impl->grp, &impl->Q, point, size_t(length));
  if (ret == 0) ret = mbedtls_ecp_check_pubkey(&impl->grp, &impl->Q);
  if (ret != 0) {
    clearKeys();
    throw MbedTlsException("Invalid public key", ret);
  }
  in.setCheckpoint();
  return true;
}

bool EcKey::readPrivate(rdr::InStream& in) {
  clearKeys();
  // The length is checked against the buffer before any byte is read. A length of 0 gives d = 0,
  // which the private key check rejects.
  const int length = in.readU16();
  if (length > kMaxPrivateBytes) throw plat::Exception("Invalid private key");
  Wiped<kMaxPrivateBytes> copy;
  const unsigned char* bytes = readInto(in, copy.bytes, length);
  int ret = mbedtls_mpi_read_binary(&impl->d, bytes, size_t(length));
  if (ret == 0) ret = mbedtls_ecp_check_privkey(&impl->grp, &impl->d);
  // The record holds only d, so the public point is computed from it; the random callback blinds
  // the multiplication.
  if (ret == 0)
    ret = mbedtls_ecp_mul(&impl->grp, &impl->Q, &impl->d, &impl->grp.G, randomCallback, nullptr);
  if (ret != 0) {
    clearKeys();
    throw MbedTlsException("Invalid private key", ret);
  }
  in.setCheckpoint();
  return true;
}

void EcKey::writePrivate(rdr::OutStream& out) const {
  // The shortest big-endian form, without leading zero bytes. A key with no private part is
  // written as length 0, which readPrivate() does not accept back.
  const int length = int(mbedtls_mpi_size(&impl->d));
  PLAT_ASSERT(length <= kMaxPrivateBytes);
  Wiped<kMaxPrivateBytes> bytes;
  int ret = mbedtls_mpi_write_binary(&impl->d, bytes.bytes, size_t(length));
  PLAT_ASSERT(!ret);
  out.writeU16(uint16_t(length));
  out.writeBytes(bytes.bytes, length);
}

void EcKey::copyPublicKey(EcKey* pubKey) const {
  PLAT_ASSERT_RAISE(pubKey->impl->curve == impl->curve);
  // Must come before d is freed, or copying a key onto itself would destroy its private part.
  if (pubKey == this) return;
  // The target's old private number would not match the new public point, so it goes.
  mbedtls_mpi_free(&pubKey->impl->d);
  mbedtls_mpi_init(&pubKey->impl->d);
  int ret = mbedtls_ecp_copy(&pubKey->impl->Q, &impl->Q);
  if (ret != 0) throw MbedTlsException("mbedtls_ecp_copy", ret);
}

void EcKey::sharedSecret(plat::MBuf<unsigned char>& out, const EcKey& peerKey) const {
  PLAT_ASSERT_RAISE(peerKey.impl->curve == impl->curve);
  if (!impl->montgomery()) throw plat::Exception("Operation not supported for key type");
  const int n = keyBytes();
  plat::MBuf<unsigned char> secret(n);  // secure
  {
    Mpi z;
    int ret = mbedtls_ecdh_compute_shared(&impl->grp, &z.n, &peerKey.impl->Q, &impl->d,
                                          randomCallback, nullptr);
    // Little-endian and padded to n bytes, as X25519 and X448 define the shared secret.
    if (ret == 0) ret = mbedtls_mpi_write_binary_le(&z.n, secret.data(), size_t(n));
    if (ret != 0) throw MbedTlsException("Error generating secret key", ret);
  }
  // A low-order peer value forces the all-zero secret whatever our key is
  // (RFC 7748, section 6): refuse it rather than key a session with it.
  unsigned char any = 0;
  for (int i = 0; i < n; i++)
    any |= secret.data()[i];
  if (any == 0) throw MbedTlsException(plat::kFmt, "Error generating secret key");
  // Reached only on success, so a caller's buffer keeps its contents when something above throws.
  out = std::move(secret);
}

bool EcKey::readVerify(rdr::InStream& in, int msgLen, const void* msg, int shaLen) const {
  if (impl->montgomery()) throw plat::Exception("Operation not supported for key type");
  const int total = in.readU16();
  const int orderBytes = int(mbedtls_mpi_size(&impl->grp.N));
  // The record is r and s in equal halves. They may be shorter than the order, since sign() trims
  // them, but not longer; that limit also keeps total within the 132 bytes of copy.
  if (total == 0 || total % 2 != 0 || total / 2 > orderBytes)
    throw plat::Exception("Invalid signature length");
  const int half = total / 2;
  unsigned char copy[2 * kMaxPrivateBytes];
  const unsigned char* rs = readInto(in, copy, total);
  MessageDigest digest(shaLen, msgLen, msg, false);
  Mpi r, s;
  int ret = mbedtls_mpi_read_binary(&r.n, rs, size_t(half));
  if (ret == 0) ret = mbedtls_mpi_read_binary(&s.n, rs + half, size_t(half));
  if (ret == 0)
    ret =
        mbedtls_ecdsa_verify(&impl->grp, digest.bytes, size_t(digest.length), &impl->Q, &r.n, &s.n);
  // A signature that does not match arrives here as an error code, so the method throws and never
  // returns false.
  if (ret != 0) throw MbedTlsException("Invalid signature", ret);
  in.setCheckpoint();
  return true;
}

void EcKey::sign(rdr::OutStream& out, int msgLen, const void* msg, int shaLen) const {
  if (impl->montgomery()) throw plat::Exception("Operation not supported for key type");
  MessageDigest digest(shaLen, msgLen, msg, false);
  Mpi r, s;
  // The nonce derivation (RFC 6979) always uses SHA-256.
  int ret =
      mbedtls_ecdsa_sign_det_ext(&impl->grp, &r.n, &s.n, &impl->d, digest.bytes,
                                 size_t(digest.length), MBEDTLS_MD_SHA256, randomCallback, nullptr);
  if (ret != 0) throw MbedTlsException("mbedtls_ecdsa_sign_det_ext", ret);
  // Both halves take the size of the longer number, and the shorter gets leading zeros: with r of
  // 32 bytes and s of 31, l is 32 and the record announces 64 bytes.
  const int l = int(std::max(mbedtls_mpi_size(&r.n), mbedtls_mpi_size(&s.n)));
  unsigned char bytes[2 * kMaxPrivateBytes];
  PLAT_ASSERT(l <= kMaxPrivateBytes);
  ret = mbedtls_mpi_write_binary(&r.n, bytes, size_t(l));
  if (ret == 0) ret = mbedtls_mpi_write_binary(&s.n, bytes + l, size_t(l));
  PLAT_ASSERT(!ret);
  out.writeU16(uint16_t(2 * l));
  out.writeBytes(bytes, 2 * l);
}

void EcKey::setFromNcwSeed(const plat::MBuf<unsigned char>& seed, bool shift) {
  mbedtls_ecp_group& grp = impl->grp;
  // Among the curves here only Curve25519 has nbits 254, so this fixes the 32-byte seed and the
  // bit numbers below.
  PLAT_ASSERT(grp.nbits == 254);
  PLAT_ASSERT(seed.length() == keyBytes());
  PLAT_ASSERT(mbedtls_ecp_get_type(&grp) == MBEDTLS_ECP_TYPE_MONTGOMERY);
  clearKeys();
  mbedtls_mpi& d = impl->d;
  int ret = mbedtls_mpi_read_binary(&d, seed.data(), size_t(seed.length()));
  if (ret == 0) {
    // Each branch ends with bit 254 as the highest set bit. A top byte of 0x80 without shift has
    // bit length 256 and moves down to 0x40; a top byte of 0x01 stays in place and becomes 0x41.
    // With shift, the seed is halved whatever its size, and the bit is set afterwards.
    if (shift) {
      ret = mbedtls_mpi_shift_r(&d, 1);
      if (ret == 0) ret = mbedtls_mpi_set_bit(&d, 254, 1);
    } else if (mbedtls_mpi_bitlen(&d) == 256) {
      ret = mbedtls_mpi_shift_r(&d, 1);
    } else {
      ret = mbedtls_mpi_set_bit(&d, 254, 1);
    }
  }
  // Clearing bits 0 to 2 makes d a multiple of 8, the curve's cofactor, as X25519 private keys
  // require.
  for (size_t bit = 0; ret == 0 && bit < 3; bit++)
    ret = mbedtls_mpi_set_bit(&d, bit, 0);
  if (ret != 0) {
    clearKeys();
    throw MbedTlsException("setFromNcwSeed", ret);
  }
  ret = mbedtls_ecp_mul(&grp, &impl->Q, &d, &grp.G, randomCallback, nullptr);
  if (ret != 0) {
    clearKeys();
    throw MbedTlsException("mbedtls_ecp_mul", ret);
  }
}

bool EcKey::operator==(const EcKey& other) const {
  // Only curve and public point count: a key pair equals its public half, and two objects of one
  // curve without keys are equal too.
  return impl->curve == other.impl->curve && mbedtls_ecp_point_cmp(&impl->Q, &other.impl->Q) == 0;
}

plat::String EcKey::describe() const {
  return plat::String::adopt(plat::strFormat("EC key with curve %s", curveName(impl->curve)));
}

}  // namespace crypto
