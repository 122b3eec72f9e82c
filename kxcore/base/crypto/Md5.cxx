#include "crypto/Md5.h"

#include <mbedtls/md5.h>

#include <cstring>

#include "crypto/impl/Check.h"

namespace crypto {

#define MD5_CTX static_cast<mbedtls_md5_context*>(ctx_)

Md5::Md5() : ctx_(new mbedtls_md5_context) {
  mbedtls_md5_init(MD5_CTX);
  CRYPTO_CHECK_RET(mbedtls_md5_starts_ret(MD5_CTX));
}

Md5::~Md5() {
  mbedtls_md5_free(MD5_CTX);  // zeroizes the context
  delete MD5_CTX;
}

void Md5::reset() {
  CRYPTO_CHECK_RET(mbedtls_md5_starts_ret(MD5_CTX));
}

void Md5::update(size_t length, const void* bytes) {
  CRYPTO_CHECK_RET(
      mbedtls_md5_update_ret(MD5_CTX, static_cast<const unsigned char*>(bytes), length));
}

void Md5::final(void* output, size_t bufSize) {
  PLAT_ASSERT(bufSize >= 16);
  CRYPTO_CHECK_RET(mbedtls_md5_finish_ret(MD5_CTX, static_cast<unsigned char*>(output)));
}

}  // namespace crypto
