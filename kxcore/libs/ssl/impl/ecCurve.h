#pragma once

#include <mbedtls/ecp.h>

#include "crypto/EcKey.h"

namespace ssl {
namespace impl {

// The curve of an mbedtls EC group; raises "Unsupported curve" for a curve
// crypto::EcKey does not know.
crypto::EcKey::Curve ecCurve(mbedtls_ecp_group_id id);

}  // namespace impl
}  // namespace ssl
