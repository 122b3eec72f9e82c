/*
 * Builds the exception from its name alone, looking up the message text while the base class is
 * constructed.
 */
#include "hostedremoteaccess/CapsException.h"

#include <cstring>

namespace hostedremoteaccess {
namespace {

// The name must not be null; one not listed gets an empty message.
const char* messageOf(const char* name) {
  if (strcmp(name, kCapsObsolete) == 0) return "Software update required";
  if (strcmp(name, kCapsBadRedirect) == 0) return "Bad redirect";
  if (strcmp(name, kCapsNoCreds) == 0) return "Credentials required but not available";
  return "";
}

}  // namespace

CapsException::CapsException(const char* errorName) noexcept
    : hosted::HostedException(hosted::kServiceApplication, errorName, messageOf(errorName)) {}

}  // namespace hostedremoteaccess
