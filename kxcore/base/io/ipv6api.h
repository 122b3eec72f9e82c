#pragma once

// Thin wrappers of the resolver calls, so their users need no netdb.h.

struct addrinfo;

namespace io {

// getaddrinfo's result code.
int getAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeAddrInfo(addrinfo* list);

}  // namespace io
