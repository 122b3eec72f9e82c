#pragma once

#include "plat/String.h"

namespace plat {
class StringParameter;
}

namespace svr {

// "IpClientAddresses": the address-filter rule list (io::IpFilter) of the
// viewers that may connect; "+" admits everyone. The older name "Hosts" is
// accepted as an alias.
plat::StringParameter& ipClientAddresses();

// The rule list a "Hosts" value stands for: unless it is "+", a list that
// would admit some IPv6 address before any rule rejects them all and ends
// in a catch-all rule gets "-::/0" before that last rule; any other list
// is passed on as it is.
plat::String hostsToIpClientAddresses(const char* hosts);

}  // namespace svr
