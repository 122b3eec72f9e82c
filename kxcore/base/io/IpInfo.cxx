/*
 * Builds socket addresses from text, raw bytes, a port or a live socket, and answers questions
 * about them. All state is one byte buffer in kernel layout plus two texts derived from it.
 * Accessors read fields out of the buffer after checking its length, so an empty or short record
 * gives zero or an empty span instead of a read past the end. Host and endpoint texts are made on
 * first request and cached, and assigning or resizing drops them.
 */
#include "io/IpInfo.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "io/GetAddrInfoException.h"
#include "io/SocketUtil.h"
#include "io/endpointName.h"
#include "io/ipv6api.h"
#include "plat/Exception.h"

namespace io {

namespace {

// getsockname and recvmsg may write any socket address.
constexpr int kStorageSize = 128;

// Frees the lookup result on each way out of the constructor, a raise included; after a failed
// lookup the list is still null and nothing is freed.
struct AddrInfoList {
  addrinfo* list = nullptr;
  ~AddrInfoList() {
    if (list) freeAddrInfo(list);
  }
};

}  // namespace

IpInfo::IpInfo() {
  os::initSockets();
}

IpInfo::IpInfo(const sockaddr* addr, int length) {
  os::initSockets();
  // A null address or a length of zero or less becomes an empty record, whose family() is 0, so
  // the first assertion below raises.
  const size_t len = addr && length > 0 ? length : 0;
  addr_.assign(reinterpret_cast<const unsigned char*>(addr), static_cast<int>(len));
  PLAT_ASSERT_RAISE(family() == 2 || ((family()) == 10));
  PLAT_ASSERT_RAISE(len == sizeof(sockaddr_in) || ((len) == sizeof(sockaddr_in6)));
}

IpInfo::IpInfo(const char* host, int port) {
  os::initSockets();
  plat::String bare = stripBrackets(host);
  char service[16];
  snprintf(service, sizeof(service), "%d", port);
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // With this flag getaddrinfo parses numeric text and never looks a name up, so the call does not
  // wait on the network. IpResolverIpc::resolve relies on the resulting failure to tell names from
  // numeric addresses.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddrInfoList result;
  int rc = getAddrInfo(bare.str(), service, &hints, &result.list);
  if (rc != 0) throw GetAddrInfoException("getaddrinfo", rc);
  addr_.assign(reinterpret_cast<const unsigned char*>(result.list->ai_addr),
               static_cast<int>(result.list->ai_addrlen));
}

IpInfo::IpInfo(int port, bool loopback, int family) {
  os::initSockets();
  PLAT_ASSERT_RAISE(family == 2 || ((family) == 10));
  if (family == AF_INET) {
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    addr_.assign(reinterpret_cast<const unsigned char*>(&sin), sizeof(sin));
  } else {
    sockaddr_in6 sin6;
    memset(&sin6, 0, sizeof(sin6));
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(static_cast<uint16_t>(port));
    sin6.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
    addr_.assign(reinterpret_cast<const unsigned char*>(&sin6), sizeof(sin6));
  }
}

IpInfo::IpInfo(const plat::MBuf<unsigned char>& binAddr, int port) {
  os::initSockets();
  PLAT_ASSERT_RAISE(binAddr.length() == 4 || ((binAddr.length()) == 16));
  if (binAddr.length() == 4) {
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    // The bytes are already in network order, unlike the port, so they are copied without
    // conversion.
    memcpy(&sin.sin_addr, binAddr.data(), 4);
    addr_.assign(reinterpret_cast<const unsigned char*>(&sin), sizeof(sin));
  } else {
    sockaddr_in6 sin6;
    memset(&sin6, 0, sizeof(sin6));
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(static_cast<uint16_t>(port));
    memcpy(&sin6.sin6_addr, binAddr.data(), 16);
    addr_.assign(reinterpret_cast<const unsigned char*>(&sin6), sizeof(sin6));
  }
}

IpInfo::IpInfo(int fd, bool local) {
  os::initSockets();
  resizeZeroed(kStorageSize);
  // Goes in as the room available and comes back as the size of the address: for IPv4 it turns
  // from 128 into 16, and the buffer is then cut to 16 bytes so that length() is right for later
  // system calls.
  socklen_t slen = kStorageSize;
  int rc = local ? getsockname(fd, sockAddr(), &slen) : getpeername(fd, sockAddr(), &slen);
  if (rc != 0) throw plat::SystemException(local ? "getsockname" : "getpeername", errno);
  if (static_cast<int>(slen) < addr_.length()) {
    // Shrink to what the kernel wrote, keeping its bytes.
    plat::MBuf<unsigned char> exact(addr_.data(), static_cast<int>(slen), addr_.isSecure());
    addr_ = std::move(exact);
  }
  PLAT_ASSERT_RAISE(family() == 2 || ((family()) == 10));
  PLAT_ASSERT_RAISE(slen == sizeof(sockaddr_in) || ((slen) == sizeof(sockaddr_in6)));
}

IpInfo::IpInfo(const IpInfo& other) : addr_(other.addr_.data(), other.addr_.length(), false) {}

IpInfo& IpInfo::operator=(const IpInfo& other) {
  if (this != &other) {
    addr_.assign(other.addr_.data(), other.addr_.length());
    addr_.setSecure(false);
    dropTexts();
  }
  return *this;
}

int IpInfo::family() const {
  if (addr_.length() < static_cast<int>(sizeof(sa_family_t))) return 0;
  sa_family_t f;
  // Copied out rather than read through a cast pointer, since a byte buffer promises no alignment
  // for wider types.
  memcpy(&f, addr_.data(), sizeof(f));
  return f;
}

int IpInfo::getPort() const {
  // sin_port and sin6_port sit at the same offset.
  if (addr_.length() < static_cast<int>(sizeof(sockaddr_in))) return 0;
  uint16_t port;
  memcpy(&port, addr_.data() + offsetof(sockaddr_in, sin_port), sizeof(port));
  return ntohs(port);
}

// The span points into the record's own buffer: it must not be used after the record is assigned,
// resized or destroyed.
std::span<const unsigned char> IpInfo::getBinAddr() const {
  int f = family();
  if (f == AF_INET6 && addr_.length() >= static_cast<int>(sizeof(sockaddr_in6)))
    return {addr_.data() + offsetof(sockaddr_in6, sin6_addr), 16};
  if (f == AF_INET && addr_.length() >= static_cast<int>(sizeof(sockaddr_in)))
    return {addr_.data() + offsetof(sockaddr_in, sin_addr), 4};
  return {};
}

const sockaddr* IpInfo::sockAddr() const {
  return reinterpret_cast<const sockaddr*>(addr_.data());
}

sockaddr* IpInfo::sockAddr() {
  return reinterpret_cast<sockaddr*>(addr_.data());
}

int IpInfo::scopeId() const {
  if (family() != AF_INET6 || addr_.length() < static_cast<int>(sizeof(sockaddr_in6))) return 0;
  uint32_t id;
  memcpy(&id, addr_.data() + offsetof(sockaddr_in6, sin6_scope_id), sizeof(id));
  return static_cast<int>(id);
}

// Returned as stored, in network byte order, which is enough for the equality test in sameHost.
unsigned IpInfo::flowInfo() const {
  if (family() != AF_INET6 || addr_.length() < static_cast<int>(sizeof(sockaddr_in6))) return 0;
  uint32_t flow;
  memcpy(&flow, addr_.data() + offsetof(sockaddr_in6, sin6_flowinfo), sizeof(flow));
  return flow;
}

bool IpInfo::isAny() const {
  std::span<const unsigned char> a = getBinAddr();
  // Without this an empty record would pass the loop untested and count as the wildcard address.
  if (a.empty()) return false;
  for (unsigned char b : a) {
    if (b) return false;
  }
  return true;
}

bool IpInfo::isLoopback() const {
  std::span<const unsigned char> a = getBinAddr();
  if (a.size() == 16) return memcmp(a.data(), &in6addr_loopback, 16) == 0;
  static const unsigned char kLoop4[4] = {127, 0, 0, 1};
  return a.size() == 4 && memcmp(a.data(), kLoop4, 4) == 0;
}

bool IpInfo::isLinkLocal() const {
  std::span<const unsigned char> a = getBinAddr();
  // The prefix is 10 bits long, so only the top two bits of the second byte count: 0xbf & 0xc0 is
  // 0x80 and matches, while 0xc0 & 0xc0 is 0xc0 and does not.
  if (a.size() == 16) return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
  return a.size() == 4 && a[0] == 169 && a[1] == 254;
}

bool IpInfo::sameHost(const IpInfo& other) const {
  std::span<const unsigned char> a = getBinAddr();
  std::span<const unsigned char> b = other.getBinAddr();
  // An IPv4 address (4 bytes) thus never equals its IPv4-mapped IPv6 form (16 bytes).
  if (a.size() != b.size()) return false;
  if (memcmp(a.data(), b.data(), a.size()) != 0) return false;
  // The same link-local address on two interfaces differs in scope id alone and names two hosts.
  return a.size() != 16 || (scopeId() == other.scopeId() && flowInfo() == other.flowInfo());
}

bool IpInfo::operator==(const IpInfo& other) const {
  return getPort() == other.getPort() && sameHost(other);
}

// A const call may fill the cache, so threads sharing a record need a lock even for reading. The
// returned pointer lasts until the texts are dropped. When getnameinfo fails nothing is cached,
// and the next call tries again.
const char* IpInfo::getHostStr() const {
  if (host_.isNull()) {
    char buf[NI_MAXHOST];
    int rc = getnameinfo(sockAddr(), static_cast<socklen_t>(addr_.length()), buf, sizeof(buf),
                         nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) throw GetAddrInfoException("getnameinfo", rc);
    host_ = bracketIpv6Host(buf);
  }
  return host_.get();
}

const char* IpInfo::getName() const {
  if (name_.isNull()) name_ = formatEndpoint(getHostStr(), getPort(), -1, -1);
  return name_.get();
}

plat::String IpInfo::describe(const char* label, const char* hostName) const {
  plat::String host = hostName ? plat::String(hostName) : stripBrackets(getHostStr());
  return plat::String::adopt(plat::strFormat("%s::%d (%s)", host.str(), getPort(), label));
}

void IpInfo::prepareStorage() {
  resizeZeroed(kStorageSize);
}

// The old contents are lost even when shrinking, so this cannot trim an address the kernel has
// just written; the socket constructor copies the bytes for that.
void IpInfo::setLength(int n) {
  resizeZeroed(n < 0 ? 0 : n);
}

void IpInfo::resizeZeroed(int n) {
  int len = addr_.length();
  // The array is reused while it is at most about twice the need: for n = 16 a length of 16 to 33
  // is kept, while 128 gets a fresh array, so a small address does not hold on to a large block.
  if (len >= n && len <= 2 * n + 1 && len > 0) {
    // Keep the array: give up its tail (wiped when secure) and zero the rest.
    unsigned char* data = addr_.release();
    // Must come before replaceBuf, after which the recorded length no longer covers the tail.
    if (addr_.isSecure()) plat::secureZero(data + n, len - n);
    memset(data, 0, n);
    addr_.replaceBuf(n, data);
  } else {
    unsigned char* data = n > 0 ? new unsigned char[n]() : nullptr;
    addr_.replaceBuf(n, data);
  }
  dropTexts();
}

void IpInfo::dropTexts() {
  // Null is what getName and getHostStr test for to make the text again.
  name_.take(nullptr);
  host_.take(nullptr);
}

}  // namespace io
