#include "hosted/HostedOfferCallback.h"

namespace hosted {

HostedAppDataCallback::~HostedAppDataCallback() = default;
HostedOfferCallback::~HostedOfferCallback() = default;

}  // namespace hosted
