#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "zeroconf/ListenerAccess.h"

namespace {

// A socket of the type bound to a numeric address on an ephemeral port, or
// -1 when this host cannot bind it (no IPv6).
int boundSocket(int type, const char* address) {
  sockaddr_storage a{};
  socklen_t len;
  int family;
  if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr) == 1) {
    family = AF_INET;
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr) == 1) {
    family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    return -1;
  }
  a.ss_family = sa_family_t(family);
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (family == AF_INET6) {
    const int only = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What a listener's socket reads as, and whether only this host reaches it:
// the TCP listener's sockets and the UDP listener's give the same forms.
TEST(ListenerAccess, BoundAddressesAndLoopback) {
  struct Case {
    int type;
    const char* bound;
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {SOCK_STREAM, "127.0.0.1", "127.0.0.1", true},
      {SOCK_DGRAM, "127.0.0.1", "127.0.0.1", true},
      {SOCK_STREAM, "0.0.0.0", "0.0.0.0", false},
      {SOCK_DGRAM, "0.0.0.0", "0.0.0.0", false},
      {SOCK_STREAM, "::1", "[::1]", true},
      {SOCK_DGRAM, "::1", "[::1]", true},
      {SOCK_STREAM, "::", "[::]", false},
      {SOCK_DGRAM, "::", "[::]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type == SOCK_STREAM ? "TCP " : "UDP ") + c.bound);
    const int fd = boundSocket(c.type, c.bound);
    if (fd < 0) {
      ASSERT_NE(strchr(c.bound, ':'), nullptr) << "cannot bind";
      continue;  // no IPv6 here
    }
    const std::string got = zeroconf::socketAddress(fd);
    close(fd);
    EXPECT_EQ(got, c.address);
    EXPECT_EQ(zeroconf::isLoopbackAddress(got), c.loopback);
  }
  // Neither IPv4 nor IPv6, or no socket at all: no address.
  const int unixFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(unixFd, 0);
  EXPECT_EQ(zeroconf::socketAddress(unixFd), "");
  close(unixFd);
  EXPECT_EQ(zeroconf::socketAddress(-1), "");
}

TEST(ListenerAccess, LoopbackIsExactly127001OrColonColon1) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},  {"::1", true},
      {"[::1]", true},      {"0:0:0:0:0:0:0:1", true},
      {"127.0.0.2", false}, {"0.0.0.0", false},
      {"::", false},        {"[::]", false},
      {"192.0.2.7", false}, {"[2001:db8::7]", false},
      {"localhost", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(zeroconf::isLoopbackAddress(c.address), c.loopback);
  }
}

}  // namespace
