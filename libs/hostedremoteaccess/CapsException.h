#pragma once

// A failure of a cloud API request that no HTTP status names: an obsolete
// client, a redirect that cannot be followed, credentials that are missing.

#include "hosted/HostedException.h"

namespace hostedremoteaccess {

inline constexpr const char* kCapsObsolete = "CAPSObsolete";
inline constexpr const char* kCapsBadRedirect = "CAPSBadRedirect";
inline constexpr const char* kCapsNoCreds = "CAPSNoCreds";

// Service Application; the message follows from the name.
class CapsException : public hosted::HostedException {
 public:
  explicit CapsException(const char* errorName) noexcept;
};

}  // namespace hostedremoteaccess
