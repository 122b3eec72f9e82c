#pragma once

#include "io/IpInfoList.h"

namespace io {

// The addresses of the machine's interfaces that are up and not loopback,
// named "localhost": IPv4 unless family is AF_INET6, IPv6 other than
// link-local unless family is AF_INET. A failing enumeration gives what was
// gathered.
IpInfoList getLocalAddresses(int family);

}  // namespace io
