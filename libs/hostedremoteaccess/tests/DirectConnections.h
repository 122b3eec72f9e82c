#pragma once

#include "HostedServiceTestSupport.h"

namespace capstest {

// No proxy from the environment or the machine's settings while this lives,
// and the system root pointed at an empty folder of its own.
using DirectConnections = hosted::testing::ProxyEnv;

}  // namespace capstest
