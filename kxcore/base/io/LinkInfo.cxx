/*
 * Builds the interface records along two paths that share the same MTU query. The usual path walks
 * the chain from getifaddrs, which supplies name, address and flags, and asks the kernel for the
 * MTU alone. The fallback opens one socket per address family, reads IPv4 from an ioctl buffer and
 * IPv6 from a text file, and passes that socket down for the flag and MTU queries. Those two
 * queries report failure in their return value, so an interface that does not answer still keeps
 * its record.
 */
#include "io/LinkInfo.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <vector>

#include "io/OwnedFd.h"
#include "io/SocketUtil.h"
#include "plat/DynFn.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"

namespace io {

namespace {

plat::LogSrc vlog("LinkInfo");

// SIOCGIFCONF buffer sizes tried in turn (16, 32 and 64 records).
constexpr int kIfConfSizes[] = {640, 1280, 2560};

void fillName(ifreq& req, const char* name) {
  memset(&req, 0, sizeof(req));
  // The kernel's field holds 16 bytes with the NUL.
  strncpy(req.ifr_name, name ? name : "", IFNAMSIZ - 1);
}

// The descriptor to query on: fd, or a new datagram socket of family.
bool querySocket(int family, int fd, OwnedFd& own) {
  // A descriptor passed in is borrowed: false keeps own from closing it, because the listing
  // functions go on querying with the same one. family matters only when fd is negative.
  if (fd >= 0) {
    own.reset(fd, false);
    return true;
  }
  own.reset(os::createSocket(family, SOCK_DGRAM, 0));
  if (own.valid()) return true;
  vlog.debug("%s", plat::SystemException("socket", errno).message());
  return false;
}

void setName(LinkInfo& link, const char* name) {
  plat::strCopySafe(link.name, name ? name : "", sizeof(link.name));
}

void listIpv4(int fd, std::vector<LinkInfo>& out) {
  std::vector<char> buf;
  ifconf conf = {};
  bool fitted = false;
  for (int size : kIfConfSizes) {
    buf.assign(static_cast<size_t>(size), 0);
    // Set again for each size, since the kernel overwrites ifc_len with the number of bytes it
    // filled.
    conf.ifc_len = size;
    conf.ifc_buf = buf.data();
    if (ioctl(fd, SIOCGIFCONF, &conf) < 0) {
      if (errno != EINVAL) throw plat::SystemException("SIOCGIFCONF", errno);
      continue;  // counts as a full buffer
    }
    // Truncation is not reported as an error, so only a result shorter than the buffer counts as
    // complete. With records of 40 bytes, three take 120 of 640 and end the loop; sixteen fill all
    // 640 and lead to a try with 1280.
    if (conf.ifc_len < size) {
      fitted = true;
      break;
    }
  }
  if (!fitted) throw plat::SystemException("SIOCGIFCONF requested too much memory", ENOMEM);

  int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
  for (int i = 0; i < count; i++) {
    ifreq req;
    memcpy(&req, buf.data() + i * sizeof(ifreq), sizeof(req));
    // An ifreq has room for an IPv4 address only; IPv6 comes from /proc.
    if (req.ifr_addr.sa_family != AF_INET) continue;
    // The extra zeroed byte ends the name even when all 16 copied bytes are in use.
    char name[IFNAMSIZ + 1] = "";
    memcpy(name, req.ifr_name, IFNAMSIZ);
    LinkInfo link;
    setName(link, name);
    link.address = IpInfo(&req.ifr_addr, sizeof(sockaddr_in));
    link.flags = getIfFlags(name, AF_INET, fd);
    link.mtu = getIfMtu(name, AF_INET, fd);
    out.push_back(link);
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of /proc/net/if_inet6: address, index, prefix, scope, flags, name.
bool parseInet6Line(const char* line, LinkInfo& link, int fd) {
  unsigned char addr[16];
  for (int i = 0; i < 16; i++) {
    int hi = hexDigit(line[2 * i]);
    // A short line stops here, because its NUL is no hex digit, so nothing past the end is read
    // and line + 32 below stays inside the string. The pair "fe" gives 15 * 16 + 14 = 254.
    int lo = hi < 0 ? -1 : hexDigit(line[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    addr[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  unsigned index, prefix, scope, flags;
  char name[64] = "";
  // The numbers are hexadecimal: a prefix of "40" means 64, and "80" means 128, the largest
  // accepted. The width 63 leaves room for the NUL in name.
  if (sscanf(line + 32, " %x %x %x %x %63s", &index, &prefix, &scope, &flags, name) != 5) {
    return false;
  }
  if (prefix > 128) return false;
  sockaddr_in6 sa = {};
  sa.sin6_family = AF_INET6;
  memcpy(&sa.sin6_addr, addr, sizeof(addr));
  // Link-local addresses (fe80::/10) are ambiguous without their interface, so they carry its
  // index. The mask looks at the top two bits: a second byte of 0xbf gives 0x80 and matches, 0xc0
  // does not.
  if (addr[0] == 0xfe && (addr[1] & 0xc0) == 0x80) sa.sin6_scope_id = index;
  setName(link, name);
  link.address = IpInfo(reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  link.flags = getIfFlags(name, AF_INET6, fd);
  link.mtu = getIfMtu(name, AF_INET6, fd);
  return true;
}

void listIpv6(int fd, std::vector<LinkInfo>& out) {
  FILE* f = fopen("/proc/net/if_inet6", "re");
  if (!f) throw plat::SystemException("fopen(/proc/net/if_inet6)", errno);
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{f};
  char line[128];
  for (;;) {
    // fgets returns null both at the end and on an error; ferror tells them apart, and clearing
    // errno keeps an older value out of the message.
    errno = 0;
    if (!fgets(line, sizeof(line), f)) {
      if (ferror(f)) throw plat::SystemException("fgets(/proc/net/if_inet6)", errno);
      return;
    }
    size_t len = strlen(line);
    // A piece without a newline ends the IPv6 listing, while a complete line that does not parse
    // is merely logged and skipped. Records already in out stay there.
    if (len == 0 || line[len - 1] != '\n') {
      throw plat::Exception("/proc/net/if_inet6 line too long");
    }
    line[len - 1] = '\0';
    LinkInfo link;
    if (parseInet6Line(line, link, fd)) {
      out.push_back(link);
    } else {
      vlog.error("failed to parse /proc/net/if_inet6: %s", line);
    }
  }
}

}  // namespace

int getIfMtu(const char* name, int family, int fd) {
  OwnedFd sock;
  if (!querySocket(family, fd, sock)) return -1;
  ifreq req;
  fillName(req, name);
  if (ioctl(sock.get(), SIOCGIFMTU, &req) < 0) {
    vlog.debug("%s", plat::SystemExceptionFmt("SIOCGIFMTU(%s)", errno, name).message());
    return -1;
  }
  return req.ifr_mtu;
}

unsigned getIfFlags(const char* name, int family, int fd) {
  OwnedFd sock;
  if (!querySocket(family, fd, sock)) return 0;
  ifreq req;
  fillName(req, name);
  if (ioctl(sock.get(), SIOCGIFFLAGS, &req) < 0) {
    vlog.debug("%s", plat::SystemExceptionFmt("SIOCGIFFLAGS(%s)", errno, name).message());
    return 0;
  }
  // ifr_flags is a signed short; without the cast a set top bit would spread, turning 0x9043 into
  // 0xffff9043.
  return static_cast<unsigned short>(req.ifr_flags);
}

std::vector<LinkInfo> listInterfacesLegacy() {
  os::initSockets();
  std::vector<LinkInfo> out;
  OwnedFd v4(os::createSocket(AF_INET, SOCK_DGRAM, 0));
  try {
    if (!v4.valid()) throw plat::SystemException("socket", errno);
    listIpv4(v4.get(), out);
  } catch (plat::SystemException& e) {
    vlog.error("%s", e.message());
    throw;
  }
  try {
    OwnedFd v6(os::createSocket(AF_INET6, SOCK_DGRAM, 0));
    if (!v6.valid()) throw plat::SystemException("socket", errno);
    listIpv6(v6.get(), out);
  } catch (plat::Exception& e) {
    // What the IPv4 part found is still worth having.
    vlog.debug("%s", e.message());
  }
  return out;
}

std::vector<LinkInfo> listInterfaces() {
  os::initSockets();
  // Bound once per process, released at exit.
  static plat::DynFnBinding<decltype(::getifaddrs)> getIfAddrs("c[6]", "getifaddrs");
  static plat::DynFnBinding<decltype(::freeifaddrs)> freeIfAddrs("c[6]", "freeifaddrs");
  // Both functions are required, as a list that could not be released would leak.
  if (!getIfAddrs.get() || !freeIfAddrs.get()) return listInterfacesLegacy();

  ifaddrs* list = nullptr;
  if (getIfAddrs.get()(&list) < 0) throw plat::SystemException("getifaddrs", errno);
  struct Freer {
    ifaddrs* list;
    decltype(::freeifaddrs)* fn;
    // Runs on every way out from here, exceptions included; a failed getifaddrs has already left
    // above, with no list to free.
    ~Freer() { fn(list); }
  } freer{list, freeIfAddrs.get()};

  std::vector<LinkInfo> out;
  size_t n = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    n++;
  out.reserve(n);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An entry without an address gets family 0 and is kept, with its address left empty.
    int family = i->ifa_addr ? i->ifa_addr->sa_family : 0;
    if (family != 0 && family != AF_INET && family != AF_INET6) continue;  // link layer
    LinkInfo link;
    setName(link, i->ifa_name);
    link.flags = i->ifa_flags;
    // Each record opens a socket of its own here, an IPv4 one for entries without an address.
    link.mtu = getIfMtu(i->ifa_name, family == AF_INET6 ? AF_INET6 : AF_INET, -1);
    if (family == AF_INET) link.address = IpInfo(i->ifa_addr, sizeof(sockaddr_in));
    if (family == AF_INET6) link.address = IpInfo(i->ifa_addr, sizeof(sockaddr_in6));
    out.push_back(link);
  }
  return out;
}

}  // namespace io
