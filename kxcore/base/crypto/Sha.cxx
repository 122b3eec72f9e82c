#include "crypto/Sha.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "crypto/impl/Check.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

static_assert(sizeof(mbedtls_sha1_context) <= Sha::kContextSize);
static_assert(sizeof(mbedtls_sha256_context) <= Sha::kContextSize);
static_assert(sizeof(mbedtls_sha512_context) <= Sha::kContextSize);

namespace {

// The state form keeps the words little-endian whatever the host.
template <typename Word>
void putLe(unsigned char* p, Word v) {
  for (size_t i = 0; i < sizeof(Word); i++)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}

template <typename Word>
Word getLe(const unsigned char* p) {
  Word v = 0;
  for (size_t i = 0; i < sizeof(Word); i++)
    v |= static_cast<Word>(p[i]) << (8 * i);
  return v;
}

// Serialises the three context kinds, which differ only in word size, state
// length, block size and whether a mode flag (224 or 384) follows. The state
// is read as one item so that a would-block retry never sees half of it.
template <typename Word, size_t kStateWords, size_t kBlock, bool kHasMode>
struct StateForm {
  static constexpr size_t kSize =
      2 * sizeof(Word) + kStateWords * sizeof(Word) + kBlock + (kHasMode ? 1 : 0);

  static void write(rdr::OutStream& out, const Word* total, const Word* state,
                    const unsigned char* buffer, int mode) {
    unsigned char bytes[kSize];
    unsigned char* p = bytes;
    for (int i = 0; i < 2; i++, p += sizeof(Word))
      putLe(p, total[i]);
    for (size_t i = 0; i < kStateWords; i++, p += sizeof(Word))
      putLe(p, state[i]);
    memcpy(p, buffer, kBlock);
    if (kHasMode) p[kBlock] = mode ? 1 : 0;
    out.writeBytes(bytes, kSize);
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
  }

  static void read(rdr::InStream& in, Word* total, Word* state, unsigned char* buffer, int* mode) {
    unsigned char bytes[kSize];
    const unsigned char* p = static_cast<const unsigned char*>(in.readBytes(bytes, kSize));
    for (int i = 0; i < 2; i++, p += sizeof(Word))
      total[i] = getLe<Word>(p);
    for (size_t i = 0; i < kStateWords; i++, p += sizeof(Word))
      state[i] = getLe<Word>(p);
    memcpy(buffer, p, kBlock);
    if (kHasMode) *mode = p[kBlock] != 0;
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
  }
};

using Sha1Form = StateForm<uint32_t, 5, 64, false>;
using Sha256Form = StateForm<uint32_t, 8, 64, true>;
using Sha512Form = StateForm<uint64_t, 8, 128, true>;
static_assert(Sha1Form::kSize == 92 && Sha256Form::kSize == 105 && Sha512Form::kSize == 209);

}  // namespace

#define SHA1_CTX reinterpret_cast<mbedtls_sha1_context*>(ctx_)
#define SHA256_CTX reinterpret_cast<mbedtls_sha256_context*>(ctx_)
#define SHA512_CTX reinterpret_cast<mbedtls_sha512_context*>(ctx_)

Sha::Sha(int digestBits, bool allowSha1ForLegacyCode) : digestBits_(digestBits), ctx_(nullptr) {
  PLAT_ASSERT((digestBits == 160 && allowSha1ForLegacyCode) || digestBits == 224 ||
              digestBits == 256 || digestBits == 384 || digestBits == 512);
  ctx_ = new (std::align_val_t(alignof(mbedtls_sha512_context))) unsigned char[kContextSize]();
  reset();
}

Sha::~Sha() {
  mbedtls_platform_zeroize(ctx_, kContextSize);
  ::operator delete[](ctx_, std::align_val_t(alignof(mbedtls_sha512_context)));
}

void Sha::reset() {
  switch (digestBits_) {
    case 160:
      mbedtls_sha1_init(SHA1_CTX);
      CRYPTO_CHECK_RET(mbedtls_sha1_starts_ret(SHA1_CTX));
      break;
    case 224:
    case 256:
      mbedtls_sha256_init(SHA256_CTX);
      CRYPTO_CHECK_RET(mbedtls_sha256_starts_ret(SHA256_CTX, digestBits_ == 224));
      break;
    default:
      mbedtls_sha512_init(SHA512_CTX);
      CRYPTO_CHECK_RET(mbedtls_sha512_starts_ret(SHA512_CTX, digestBits_ == 384));
      break;
  }
}

void Sha::update(size_t length, const void* bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  switch (digestBits_) {
    case 160:
      CRYPTO_CHECK_RET(mbedtls_sha1_update_ret(SHA1_CTX, p, length));
      break;
    case 224:
    case 256:
      CRYPTO_CHECK_RET(mbedtls_sha256_update_ret(SHA256_CTX, p, length));
      break;
    default:
      CRYPTO_CHECK_RET(mbedtls_sha512_update_ret(SHA512_CTX, p, length));
      break;
  }
}

void Sha::final(void* output, size_t bufSize) {
  const size_t digestBits = size_t(digestBits_);
  // The condition's text is the report.
  // clang-format off
  PLAT_ASSERT(bufSize >= digestBits/8);
  // clang-format on
  unsigned char* out = static_cast<unsigned char*>(output);
  switch (digestBits_) {
    case 160:
      CRYPTO_CHECK_RET(mbedtls_sha1_finish_ret(SHA1_CTX, out));
      break;
    case 224:
    case 256: {
      // The library always writes 32 bytes; SHA-224 keeps 28 of them.
      unsigned char full[32];
      CRYPTO_CHECK_RET(mbedtls_sha256_finish_ret(SHA256_CTX, full));
      memcpy(out, full, digestBits_ / 8);
      mbedtls_platform_zeroize(full, sizeof(full));
      break;
    }
    default: {
      unsigned char full[64];
      CRYPTO_CHECK_RET(mbedtls_sha512_finish_ret(SHA512_CTX, full));
      memcpy(out, full, digestBits_ / 8);
      mbedtls_platform_zeroize(full, sizeof(full));
      break;
    }
  }
}

void Sha::writeState(rdr::OutStream& out) const {
  switch (digestBits_) {
    case 160:
      Sha1Form::write(out, SHA1_CTX->total, SHA1_CTX->state, SHA1_CTX->buffer, 0);
      break;
    case 224:
    case 256:
      Sha256Form::write(out, SHA256_CTX->total, SHA256_CTX->state, SHA256_CTX->buffer,
                        SHA256_CTX->is224);
      break;
    default:
      Sha512Form::write(out, SHA512_CTX->total, SHA512_CTX->state, SHA512_CTX->buffer,
                        SHA512_CTX->is384);
      break;
  }
}

void Sha::readState(rdr::InStream& in) {
  switch (digestBits_) {
    case 160:
      Sha1Form::read(in, SHA1_CTX->total, SHA1_CTX->state, SHA1_CTX->buffer, nullptr);
      break;
    case 224:
    case 256:
      Sha256Form::read(in, SHA256_CTX->total, SHA256_CTX->state, SHA256_CTX->buffer,
                       &SHA256_CTX->is224);
      break;
    default:
      Sha512Form::read(in, SHA512_CTX->total, SHA512_CTX->state, SHA512_CTX->buffer,
                       &SHA512_CTX->is384);
      break;
  }
}

plat::MBuf<unsigned char> shaOfStream(int digestBits, rdr::InStream& in,
                                      bool allowSha1ForLegacyCode) {
  Sha sha(digestBits, allowSha1ForLegacyCode);
  try {
    for (;;) {
      int n = 4096;
      const void* p = in.getItems(1, &n, false);
      if (!p) break;
      sha.update(n, p);
    }
  } catch (rdr::EndOfStream&) {
  }
  plat::MBuf<unsigned char> digest(digestBits / 8);
  sha.final(digest.data(), digest.length());
  return digest;
}

}  // namespace crypto
