#pragma once

// An IPv4 or IPv6 socket address with its port, kept in the kernel's own
// layout (sockaddr_in or sockaddr_in6) so it goes to bind, connect, sendmsg
// and recvmsg as it is. Only numeric addresses are handled here.

#include <span>

#include "plat/MBuf.h"
#include "plat/String.h"

struct sockaddr;

namespace io {

class IpInfo {
 public:
  IpInfo();
  // A copy of a socket address; the family must be AF_INET or AF_INET6 and
  // the length that of its structure (plat::AssertionFail otherwise).
  IpInfo(const sockaddr* addr, int len);
  // A numeric host (one pair of enclosing brackets allowed) and a port;
  // host names are refused. Raises GetAddrInfoException.
  IpInfo(const char* host, int port);
  // The loopback or the wildcard address of family 2 or 10.
  IpInfo(int port, bool loopback, int family);
  // A raw 4- or 16-byte address.
  IpInfo(const plat::MBuf<unsigned char>& binAddr, int port);
  // The local (getsockname) or peer (getpeername) address of a socket.
  // Raises plat::SystemException named after the call.
  IpInfo(int fd, bool local);

  // A copy holds the address bytes only: its texts are made again on demand.
  IpInfo(const IpInfo& other);
  IpInfo& operator=(const IpInfo& other);
  IpInfo(IpInfo&& other) noexcept = default;
  IpInfo& operator=(IpInfo&& other) noexcept = default;
  ~IpInfo() = default;

  // 2 or 10; 0 for an empty record.
  int family() const;
  int getPort() const;
  // The 4 IPv4 or 16 IPv6 address bytes; empty for an empty record.
  std::span<const unsigned char> getBinAddr() const;
  bool empty() const { return addr_.empty(); }

  // The socket address for the system calls.
  const sockaddr* sockAddr() const;
  sockaddr* sockAddr();
  int length() const { return addr_.length(); }

  bool isAny() const;
  // Exactly 127.0.0.1 or ::1.
  bool isLoopback() const;
  // 169.254.0.0/16 or fe80::/10.
  bool isLinkLocal() const;
  // Same address; for IPv6 also the same scope id and flow information. The
  // port is not compared.
  bool sameHost(const IpInfo& other) const;
  bool operator==(const IpInfo& other) const;

  // The numeric host, IPv6 in brackets: 192.0.2.7, [2001:db8::7]. Made once.
  // Raises GetAddrInfoException.
  const char* getHostStr() const;
  // The endpoint text host::port, made once: 192.0.2.7::5900, [::1]::5900.
  const char* getName() const;
  // "%s::%d (%s)" of the host (the given name, else the numeric host without
  // brackets), the port and the label.
  plat::String describe(const char* label, const char* hostName = nullptr) const;

  // Room for any socket address (128 zero bytes) for the kernel to fill.
  void prepareStorage();
  // n zero bytes (negative counts as 0).
  void setLength(int n);

 private:
  // The record's texts describe the address; refilling it drops them.
  void resizeZeroed(int n);
  void dropTexts();
  int scopeId() const;
  unsigned flowInfo() const;

  plat::MBuf<unsigned char> addr_;
  mutable plat::String name_;  // cached endpoint text, null until asked
  mutable plat::String host_;  // cached numeric host text, null until asked
};

}  // namespace io
