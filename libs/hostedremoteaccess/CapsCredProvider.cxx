/*
 * Defaults of a provider with nothing to offer: both credential questions answer false and both
 * outcomes are ignored, until a subclass overrides them.
 */
#include "hostedremoteaccess/CapsCredProvider.h"

namespace hostedremoteaccess {

CapsCredProvider::~CapsCredProvider() = default;

bool CapsCredProvider::getBearerToken(plat::String&) {
  return false;
}

bool CapsCredProvider::getBasicCredentials(plat::String&, plat::String&) {
  return false;
}

void CapsCredProvider::onSucceeded(CapsRequest*) {}

void CapsCredProvider::onFailed(CapsRequest*) {}

}  // namespace hostedremoteaccess
