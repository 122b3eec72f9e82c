#include "zeroconf/ListenerAccess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zeroconf {

std::string socketAddress(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof(text)))
      return {};
  } else if (a.ss_family == AF_INET6) {
    if (!inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof(text)))
      return {};
  } else {
    return {};
  }
  return text;
}

bool isLoopbackAddress(const std::string& address) {
  return address == "127.0.0.1" || address == "::1";
}

}  // namespace zeroconf
