#pragma once

// The addresses of the machine's network interfaces, each with the
// interface's name, flags and MTU, and the two interface queries they are
// made with. Logs on the source "LinkInfo".

#include <stdint.h>

#include <vector>

#include "io/IpInfo.h"

namespace io {

struct LinkInfo {
  char name[128] = "";
  IpInfo address;      // empty when the interface has no address
  uint32_t flags = 0;  // IFF_UP, IFF_LOOPBACK ...; 0 when the query failed
  int32_t mtu = -1;    // -1 when the query failed
};

// SIOCGIFMTU / SIOCGIFFLAGS for the interface (name cut to 16 bytes), on fd
// or, with fd -1, on a datagram socket of family made for the call.
// Failures are logged at level 100 and answered with -1 and 0.
int getIfMtu(const char* name, int family, int fd);
unsigned getIfFlags(const char* name, int family, int fd);

// One record per address of every interface, in the system's order: from
// getifaddrs where the C library has it, else from listInterfacesLegacy.
// Link-layer entries never appear.
std::vector<LinkInfo> listInterfaces();
// The enumeration without getifaddrs: SIOCGIFCONF for IPv4 and
// /proc/net/if_inet6 for IPv6. Gives what it gathered when only the IPv6
// part fails; raises plat::SystemException when the IPv4 part fails.
std::vector<LinkInfo> listInterfacesLegacy();

}  // namespace io
