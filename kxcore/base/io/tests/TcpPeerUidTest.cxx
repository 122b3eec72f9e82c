// The owner of the other end of a loopback TCP connection, found in the
// kernel's socket tables, for listeners of every family.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Skip.h"
#include "io/SocketUtil.h"

namespace {

// Checks what os::tcpPeerUid() reports for real loopback connections: a listener is opened as a
// given user, root connects to it, and the uid is read at the client before and after the accept,
// and at the accepted end too. listener() hands back the port the kernel picked, which connectTo()
// then dials. The effective uid is shared by the whole process, so it is switched only around the
// calls that create a socket and set back to 0 straight after. The last test passes descriptors
// that have no TCP peer and expects -1.
struct Case {
  const char* what;
  int listenFamily;
  // Read only for AF_INET6 listeners: true binds ::1 alone, false binds the wildcard address.
  bool v6Only;
  const char* connectTo;  // numeric address
};

// Returns a listening descriptor that the caller closes, or -1 with *port left as it was.
int listener(const Case& c, int* port) {
  const int fd = socket(c.listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len;
  if (c.listenFamily == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a;
  } else {
    const int only = c.v6Only ? 1 : 0;
    // Has to come before bind(), and is set for both values because the default is a system
    // setting.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    // IPv4 clients reach an IPv6 socket as mapped addresses, which a socket bound to ::1 would not
    // receive; the mixed case therefore needs the wildcard.
    a.sin6_addr = c.v6Only ? in6addr_loopback : in6addr_any;
    len = sizeof a;
  }
  // The port in ss is still 0 at bind(), so getsockname() must overwrite ss before the port can be
  // read.
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(c.listenFamily == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                          : reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
  return fd;
}

int connectTo(const char* address, int port) {
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in&>(ss).sin_addr) == 1) {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    if (inet_pton(AF_INET6, address, &a.sin6_addr) != 1) return -1;
    a.sin6_family = family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    len = sizeof a;
  }
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(TcpPeerUid, TheListenersOwnerIsFoundForEveryFamily) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "a listener of another user needs root";
  const Case cases[] = {
      {"IPv4", AF_INET, false, "127.0.0.1"},
      {"IPv6", AF_INET6, true, "::1"},
      {"IPv6 listener, IPv4 connection", AF_INET6, false, "127.0.0.1"},
      {"IPv4 listener, mapped connection", AF_INET, false, "::ffff:127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two different owners, so a fixed answer cannot pass.
    for (const uid_t owner : {uid_t(0), uid_t(65534)}) {
      SCOPED_TRACE(owner);
      int port = 0;
      // A socket belongs to the user it was made as.
      ASSERT_EQ(seteuid(owner), 0);
      const int l = listener(c, &port);
      ASSERT_EQ(seteuid(0), 0);
      if (l < 0 && c.listenFamily == AF_INET6) ZEL_SKIP_MISSING() << "no IPv6 loopback here";
      ASSERT_GE(l, 0);
      const int fd = connectTo(c.connectTo, port);
      // The kernel completes the handshake into the listen queue, so the client is connected
      // before anyone accepts.
      ASSERT_GE(fd, 0);
      // Before the listener has accepted, and after.
      EXPECT_EQ(os::tcpPeerUid(fd), long(owner));
      // Accepting gives the socket to the user who accepts.
      ASSERT_EQ(seteuid(owner), 0);
      const int accepted = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_EQ(seteuid(0), 0);
      ASSERT_GE(accepted, 0);
      EXPECT_EQ(os::tcpPeerUid(fd), long(owner));
      // The accepted end's peer is the connecting socket, made as root.
      EXPECT_EQ(os::tcpPeerUid(accepted), 0);
      close(accepted);
      close(fd);
      close(l);
    }
  }
}

TEST(TcpPeerUid, NotAConnectedTcpSocketGivesMinusOne) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(os::tcpPeerUid(fds[0]), -1);
  close(fds[0]);
  close(fds[1]);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(os::tcpPeerUid(unconnected), -1);
  close(unconnected);
  EXPECT_EQ(os::tcpPeerUid(-1), -1);
}

}  // namespace
