#pragma once

// The MAC addresses of the machine's network interfaces, as 12 lower-case
// hex digits, each once. Failures are logged (source "EthernetMacAddr"),
// never raised.

#include "plat/StringList.h"

struct ifreq;

namespace os {

// Appends the addresses of the interfaces with an IPv4 address, else of
// those listed in /proc/net/dev.
void getMacAddresses(plat::StringList& list);

// Appends the address of the interface named in request, asked on sock.
void addInterfaceMac(int sock, struct ifreq& request, plat::StringList& list);

}  // namespace os
