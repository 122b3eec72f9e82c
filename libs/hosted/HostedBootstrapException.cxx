/*
 * Builds errors of the Bootstrap service and fills in a default text for two known names when the
 * caller gives none.
 */
#include "hosted/HostedBootstrapException.h"

#include <cstring>

namespace hosted {

namespace {

const char* defaultMessage(const char* name) {
  // Checked first because strcmp must not get a null pointer. An unknown name also yields null,
  // leaving the error without a message from here.
  if (!name) return nullptr;
  if (strcmp(name, "BTPNoBootstrap") == 0) return "No more Bootstrap servers";
  if (strcmp(name, "BTPBootstrapLimit") == 0) return "Gave up after too many attempts";
  return nullptr;
}

}  // namespace

HostedBootstrapException::HostedBootstrapException(const char* errorName,
                                                   const char* message) noexcept
    : HostedException(kServiceBootstrap, errorName, message ? message : defaultMessage(errorName)) {
}

HostedBootstrapException::HostedBootstrapException(const plat::Exception& cause) noexcept
    : HostedException(kServiceBootstrap, cause, nullptr) {}

}  // namespace hosted
