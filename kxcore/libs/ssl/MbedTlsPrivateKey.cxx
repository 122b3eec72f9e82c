#include "ssl/MbedTlsPrivateKey.h"

#include <mbedtls/ecp.h>
#include <mbedtls/rsa.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/EcKey.h"
#include "crypto/MbedTlsException.h"
#include "crypto/RsaPrivateKey.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "ssl/impl/ecCurve.h"
#include "ssl/SslException.h"

namespace ssl {

namespace {

// Big-endian in exactly size bytes, wiped when freed.
void writeNumber(rdr::MemOutStream& out, const mbedtls_mpi& n, size_t size) {
  plat::MBuf<unsigned char> buf(int(size > 0 ? size : 1));
  int ret = mbedtls_mpi_write_binary(&n, buf.data(), size);
  if (ret != 0) throw crypto::MbedTlsException("mbedtls_mpi_write_binary", ret);
  out.writeBytes(buf.data(), int(size));
}

// A stream buffer that holds key material is wiped before it goes; it is
// made large enough for an 8192-bit key so that it never moves.
struct WipedRecord {
  rdr::MemOutStream out{8192};
  ~WipedRecord() { plat::secureZero(out.data(), size_t(out.length())); }
};

// Kind 17; of type "BadPassword" for a missing or wrong password.
class KeyError : public SslException {
 public:
  explicit KeyError(int code) noexcept
      : SslException(makeSslException(SslException::kInvalidKey, code)) {
    if (code == MBEDTLS_ERR_PK_PASSWORD_REQUIRED || code == MBEDTLS_ERR_PK_PASSWORD_MISMATCH)
      setType("BadPassword");
  }
};

}  // namespace

SslPrivateKey::~SslPrivateKey() = default;

plat::SharedPtr<SslPrivateKey> SslPrivateKey::fromPem(const char* pem, const char* password) {
  try {
    return plat::SharedPtr<SslPrivateKey>(new MbedTlsPrivateKey(pem, password));
  } catch (plat::Exception& e) {
    if (strcmp(e.type(), "BadPassword") == 0) return plat::SharedPtr<SslPrivateKey>();
    throw;
  }
}

MbedTlsPrivateKey::MbedTlsPrivateKey(const char* pem, const char* password) {
  PLAT_ASSERT_RAISE(pem);
  mbedtls_pk_init(&pk_);
  // The parser needs the NUL of a PEM text counted; the password goes
  // without it, as other tools derive the key from the plain password.
  const auto* pwd = reinterpret_cast<const unsigned char*>(password);
  int ret = mbedtls_pk_parse_key(&pk_, reinterpret_cast<const unsigned char*>(pem), strlen(pem) + 1,
                                 pwd, password ? strlen(password) : 0);
  if (ret != 0) {
    mbedtls_pk_free(&pk_);
    // A wrong password decrypts to noise whose padding looks right about
    // once in 256 tries; the noise then fails to parse. For an encrypted
    // key that is still a wrong password, not a damaged key.
    const bool encrypted = std::strstr(pem, "ENCRYPTED") != nullptr;
    if (encrypted && password && *password && (-ret & 0xFF80) == -MBEDTLS_ERR_PK_KEY_INVALID_FORMAT)
      ret = MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
    throw KeyError(ret);
  }
  switch (mbedtls_pk_get_type(&pk_)) {
    case MBEDTLS_PK_RSA:
      keyType = kRsa;
      break;
    case MBEDTLS_PK_ECKEY:
    case MBEDTLS_PK_ECDSA:
      keyType = kEc;
      break;
    default:
      keyType = kOtherKey;
      break;
  }
}

MbedTlsPrivateKey::~MbedTlsPrivateKey() {
  mbedtls_pk_free(&pk_);
}

crypto::RsaPrivateKey* MbedTlsPrivateKey::rsaPrivateKey() const {
  if (mbedtls_pk_get_type(&pk_) != MBEDTLS_PK_RSA)
    throw plat::Exception("Private key is not an RSA key");
  const mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk_);
  const size_t bits = mbedtls_mpi_bitlen(&rsa->N);
  const size_t n = (bits + 7) / 8;
  const size_t h = ((bits + 1) / 2 + 7) / 8;
  WipedRecord record;
  record.out.writeU32(uint32_t(bits));
  writeNumber(record.out, rsa->N, n);
  writeNumber(record.out, rsa->E, n);
  writeNumber(record.out, rsa->D, n);
  for (const mbedtls_mpi* half : {&rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP})
    writeNumber(record.out, *half, h);
  rdr::MemInStream in(record.out.data(), record.out.length());
  std::unique_ptr<crypto::RsaPrivateKey> key(new crypto::RsaPrivateKey);
  if (!key->read(in)) throw crypto::MbedTlsException(plat::kFmt, "Invalid private key");
  return key.release();
}

crypto::EcKey* MbedTlsPrivateKey::ecdsaPrivateKey() const {
  const mbedtls_pk_type_t type = mbedtls_pk_get_type(&pk_);
  if (type != MBEDTLS_PK_ECKEY && type != MBEDTLS_PK_ECDSA)
    throw plat::Exception("Private key is not an ECDSA key");
  const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(pk_);
  const crypto::EcKey::Curve curve = impl::ecCurve(ec->grp.id);
  const size_t size = mbedtls_mpi_size(&ec->d);
  WipedRecord record;
  record.out.writeU16(uint16_t(size));
  writeNumber(record.out, ec->d, size);
  rdr::MemInStream in(record.out.data(), record.out.length());
  std::unique_ptr<crypto::EcKey> key(new crypto::EcKey(curve));
  if (!key->readPrivate(in)) throw crypto::MbedTlsException(plat::kFmt, "Invalid private key");
  return key.release();
}

}  // namespace ssl
