#include "io/ipv6api.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace io {

int getAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  return getaddrinfo(node, service, hints, result);
}

void freeAddrInfo(addrinfo* list) {
  freeaddrinfo(list);
}

}  // namespace io
