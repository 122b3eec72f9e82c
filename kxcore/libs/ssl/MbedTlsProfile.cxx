/*
 * Holds the two acceptance profiles for certificates and the tests that apply the same limits to
 * signatures outside the library's own chain check. The limits are bit masks in which the
 * library's id n takes bit n-1, plus a minimum RSA size. profileRejectsSigner() first matches the
 * signature type to the key type and then leaves size and curve to profileRejectsKey().
 */
#include "ssl/MbedTlsProfile.h"

#include <mbedtls/ecp.h>

namespace ssl {

namespace {

// Sets the low 28 bits, so ids 1 to 28 pass whichever mask it is used for.
constexpr uint32_t kAny = 0x0FFFFFFF;

}  // namespace

// The 2.28 default profile also takes SHA-224 and any curve, so the strict
// one is spelt out.
const mbedtls_x509_crt_profile kStrictProfile = {
    MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA256) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA384) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA512),
    kAny,
    MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP256R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP384R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP521R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_BP256R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_BP384R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_BP512R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP256K1),
    2048,
};

const mbedtls_x509_crt_profile kLegacyProfile = {
    MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_RIPEMD160) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA224) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA256) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA384) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA512),
    kAny,
    kAny,
    1024,
};

// The zero id has to go first: its flag would be a shift by -1, which is undefined.
bool profileRejectsMd(const mbedtls_x509_crt_profile& profile, mbedtls_md_type_t md) {
  if (md == MBEDTLS_MD_NONE) return true;
  return (profile.allowed_mds & MBEDTLS_X509_ID_FLAG(md)) == 0;
}

bool profileRejectsPk(const mbedtls_x509_crt_profile& profile, mbedtls_pk_type_t pk) {
  if (pk == MBEDTLS_PK_NONE) return true;
  return (profile.allowed_pks & MBEDTLS_X509_ID_FLAG(pk)) == 0;
}

bool profileRejectsKey(const mbedtls_x509_crt_profile& profile, const mbedtls_pk_context& key) {
  mbedtls_pk_type_t type = mbedtls_pk_get_type(&key);
  if (type == MBEDTLS_PK_RSA || type == MBEDTLS_PK_RSASSA_PSS)
    return mbedtls_pk_get_bitlen(&key) < profile.rsa_min_bitlen;
  if (type == MBEDTLS_PK_ECDSA || type == MBEDTLS_PK_ECKEY || type == MBEDTLS_PK_ECKEY_DH) {
    // mbedtls_pk_ec() is meaningful only for an elliptic-curve key, so the type test above must
    // come first.
    mbedtls_ecp_group_id id = mbedtls_pk_ec(key)->grp.id;
    if (id == MBEDTLS_ECP_DP_NONE) return true;
    return (profile.allowed_curves & MBEDTLS_X509_ID_FLAG(id)) == 0;
  }
  return true;
}

// Without the family match, an elliptic-curve signature paired with a 2048-bit RSA key would pass,
// since profileRejectsKey() looks at the key alone.
bool profileRejectsSigner(const mbedtls_x509_crt_profile& profile, mbedtls_pk_type_t pk,
                          const mbedtls_pk_context& key) {
  const mbedtls_pk_type_t keyType = mbedtls_pk_get_type(&key);
  if (pk == MBEDTLS_PK_RSA || pk == MBEDTLS_PK_RSASSA_PSS) {
    if (keyType != MBEDTLS_PK_RSA && keyType != MBEDTLS_PK_RSASSA_PSS) return true;
    return profileRejectsKey(profile, key);
  }
  if (pk == MBEDTLS_PK_ECKEY || pk == MBEDTLS_PK_ECKEY_DH || pk == MBEDTLS_PK_ECDSA) {
    if (keyType != MBEDTLS_PK_ECKEY && keyType != MBEDTLS_PK_ECKEY_DH &&
        keyType != MBEDTLS_PK_ECDSA)
      return true;
    return profileRejectsKey(profile, key);
  }
  return true;
}

}  // namespace ssl
