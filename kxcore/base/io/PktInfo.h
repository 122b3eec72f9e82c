#pragma once

// The kernel's packet information of a received datagram: the local address
// it was sent to and the interface it arrived on. Handing it back with a
// reply makes the reply leave from the address the peer used, so one
// wildcard-bound socket answers every peer correctly.

#include <span>

#include "plat/MBuf.h"

struct msghdr;

namespace io {

class IpInfo;

class PktInfo {
 public:
  PktInfo() = default;

  // Whether the socket reports packet information (family 2 or 10; false for
  // others). Raises "getsockopt(IP_PKTINFO)" or "getsockopt(IPV6_RECVPKTINFO)".
  static bool isEnabled(int fd, int family);
  // Raises "setsockopt(IP_PKTINFO)" or "setsockopt(IPV6_RECVPKTINFO)".
  static void enable(int fd, int family, bool on);
  // Control space of one message of the family: 32, 40, or 0.
  static int controlSize(int family);

  // From the control messages of a received header; empty when none fits.
  void readFrom(const msghdr* msg);
  // One control message into msg's control buffer, which must hold at least
  // one; msg_controllen is set to its length.
  void writeTo(msghdr* msg) const;

  // 0 when empty, else 2 or 10.
  int family() const { return family_; }
  explicit operator bool() const { return family_ != 0; }
  // The destination address (4 or 16 bytes); internal error when empty.
  std::span<const unsigned char> getBinAddr() const;
  int ifIndex() const;
  // The local address the datagram was sent to, with port; an IPv6
  // link-local address gets the arrival interface as its scope id.
  IpInfo localInfo(int port) const;

  bool operator==(const PktInfo& other) const;

 private:
  int family_ = 0;
  plat::MBuf<unsigned char> info_;  // in_pktinfo (12 bytes) or in6_pktinfo (20)
};

}  // namespace io
