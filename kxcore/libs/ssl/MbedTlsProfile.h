#pragma once

// What the library accepts in a chain: the strict profile (SHA-256 and
// above, RSA from 2048 bits, the listed curves) and the legacy one, and the
// same tests for the OCSP and CRL signatures.

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

namespace ssl {

extern const mbedtls_x509_crt_profile kStrictProfile;
extern const mbedtls_x509_crt_profile kLegacyProfile;

// Each is true when the profile refuses.
bool profileRejectsMd(const mbedtls_x509_crt_profile& profile, mbedtls_md_type_t md);
bool profileRejectsPk(const mbedtls_x509_crt_profile& profile, mbedtls_pk_type_t pk);
// RSA and RSASSA-PSS below the minimum size, a curve not allowed; every
// other key type.
bool profileRejectsKey(const mbedtls_x509_crt_profile& profile, const mbedtls_pk_context& key);
// The key test for a signature of type pk: RSA and RSASSA-PSS signatures
// need an RSA key of the minimum size, elliptic-curve ones a key on an
// allowed curve; any other type is refused.
bool profileRejectsSigner(const mbedtls_x509_crt_profile& profile, mbedtls_pk_type_t pk,
                          const mbedtls_pk_context& key);

}  // namespace ssl
