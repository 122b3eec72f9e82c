#include "crypto/RsaKey.h"

#include "crypto/MbedTlsException.h"
#include "crypto/impl/BigNum.h"
#include "crypto/impl/RsaKeyImpl.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

namespace {

constexpr uint32_t kNoKey = 0xFFFFFFFF;
constexpr uint32_t kMinBits = 512;
constexpr uint32_t kMaxBits = 8192;

}  // namespace

RsaKey::RsaKey() : impl(new RsaKeyImpl) {}

RsaKey::~RsaKey() {
  delete impl;
}

void RsaKey::copy(const RsaKey& other) {
  if (&other == this) return;
  clear();
  int ret = mbedtls_rsa_copy(&impl->ctx, &other.impl->ctx);
  if (ret != 0) {
    clear();
    throw MbedTlsException("mbedtls_rsa_copy", ret);
  }
}

void RsaKey::clear() {
  impl->reset();
  reader.reset();
  readBits = 0;
}

void RsaKey::assign(const RsaKey& other) {
  if (&other == this) return;
  clear();
  int ret = mbedtls_mpi_copy(&impl->ctx.N, &other.impl->ctx.N);
  if (ret == 0) ret = mbedtls_mpi_copy(&impl->ctx.E, &other.impl->ctx.E);
  if (ret != 0) {
    clear();
    throw MbedTlsException("MbedTls error", ret);
  }
  impl->ctx.len = other.impl->ctx.len;
}

int RsaKey::mBits() const {
  return int(mbedtls_mpi_bitlen(&impl->ctx.N));
}

int RsaKey::eBits() const {
  return int(mbedtls_mpi_bitlen(&impl->ctx.E));
}

bool RsaKey::hasUsableExponent(int maxBits) const {
  const int bits = eBits();
  return bits >= 2 && bits <= maxBits && mbedtls_mpi_get_bit(&impl->ctx.E, 0) == 1;
}

bool RsaKey::readBody(rdr::InStream& in, bool variableE) {
  if (readBits == 0) {
    impl->reset();
    reader.reset();
    if (in.nUnread() == 0 && !in.check(false, 1)) return false;
    const uint32_t bits = in.readU32();
    in.setCheckpoint();
    if (bits == kNoKey) {
      readBits = -1;
      return true;
    }
    if (bits < kMinBits || bits > kMaxBits)
      throw MbedTlsException(plat::kFmt, "Unsupported RSA key length");
    readBits = int(bits);
  }
  if (readBits < 0) return true;
  const int nb = (readBits + 7) / 8;
  mbedtls_rsa_context& ctx = impl->ctx;
  if (!bigNumReadF(in, ctx.N, nb, reader, impl->scratch)) return false;
  if (variableE) {
    if (!bigNumReadV(in, ctx.E, reader, nb, impl->pendingLength, impl->scratch)) return false;
  } else if (!bigNumReadF(in, ctx.E, nb, reader, impl->scratch)) {
    return false;
  }
  ctx.len = size_t(nb);
  return true;
}

void RsaKey::writeBody(rdr::OutStream& out, bool variableE) const {
  const mbedtls_rsa_context& ctx = impl->ctx;
  if (mbedtls_mpi_cmp_int(&ctx.N, 0) == 0) {
    out.writeU32(kNoKey);
    return;
  }
  const int bits = mBits();
  const int nb = (bits + 7) / 8;
  out.writeU32(uint32_t(bits));
  bigNumWriteF(out, ctx.N, nb);
  if (variableE)
    bigNumWriteV(out, ctx.E, nb, 0);
  else
    bigNumWriteF(out, ctx.E, nb);
}

const unsigned char* RsaKey::readBlock(rdr::InStream& in, int expectedLen) {
  if (!reader.busy()) {
    const int length = in.readU16();
    if (length != expectedLen)
      throw MbedTlsException(plat::kFmt, "RSA decrypt/check error: bad length %d (should be %d)",
                             length, expectedLen);
    reader.init(in, length, expectedLen <= RsaKeyImpl::kMaxBytes ? impl->scratch : nullptr);
  }
  return static_cast<const unsigned char*>(reader.getData(false));
}

void RsaKey::finishBlock(rdr::InStream& in) {
  in.setCheckpoint();
  reader.reset();
}

}  // namespace crypto
