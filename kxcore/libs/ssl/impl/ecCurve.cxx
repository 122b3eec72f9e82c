/*
 * Translates the four NIST prime curves from mbedtls group ids to crypto::EcKey constants; another
 * curve needs its own case, or the default throws.
 */
#include "ssl/impl/ecCurve.h"

#include "plat/Exception.h"

namespace ssl {
namespace impl {

crypto::EcKey::Curve ecCurve(mbedtls_ecp_group_id id) {
  switch (id) {
    case MBEDTLS_ECP_DP_SECP224R1:
      return crypto::EcKey::P224;
    case MBEDTLS_ECP_DP_SECP256R1:
      return crypto::EcKey::P256;
    case MBEDTLS_ECP_DP_SECP384R1:
      return crypto::EcKey::P384;
    case MBEDTLS_ECP_DP_SECP521R1:
      return crypto::EcKey::P521;
    default:
      throw plat::Exception("Unsupported curve");
  }
}

}  // namespace impl
}  // namespace ssl
