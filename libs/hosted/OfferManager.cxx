#include "hosted/OfferManager.h"

namespace hosted {

OfferManager::~OfferManager() = default;
OfferManager::DirectOffer::~DirectOffer() = default;

}  // namespace hosted
