#pragma once

#include <stddef.h>
#include <sys/socket.h>

#include <string>

#include "plat/StringList.h"

namespace os::impl {

// The first line of a file (at most max bytes), cut at a line end or a NUL
// (device-tree texts end in one); false when it cannot be read.
bool readFirstLine(const char* path, std::string& line, size_t max = 1024);

// The machine form of an SMBIOS chassis_type file, uncached.
const char* readChassisType(const char* path);

// Adds the MAC address of a hardware address of the named interface, when
// it has a usable one, to list (once).
void addHardwareAddress(const char* ifName, const struct sockaddr& hwAddr, plat::StringList& list);

// The interfaces listed in a /proc/net/dev file, each given to
// addInterfaceMac.
void addProcNetDevMacs(int sock, const char* path, plat::StringList& list);

}  // namespace os::impl
