/*
 * Switches on the kernel's packet info for IPv4 and IPv6 sockets and carries a datagram's local
 * address and interface from one control message to another. readFrom copies the received record
 * into info_ and notes its family in family_; writeTo builds from it the control message of an
 * outgoing datagram, which then leaves from the address the first one came to. The accessors read
 * info_ by family_, where 0 means that no record was found.
 */
#include "io/PktInfo.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "io/IpInfo.h"
#include "plat/Exception.h"

namespace io {

namespace {

// False for other families: isEnabled() then reports off and enable() does nothing.
bool optionInfo(int family, int* level, int* name, const char** text, const char** setText) {
  if (family == AF_INET) {
    *level = IPPROTO_IP;
    *name = IP_PKTINFO;
    *text = "getsockopt(IP_PKTINFO)";
    *setText = "setsockopt(IP_PKTINFO)";
    return true;
  }
  // IPv6 is switched on with IPV6_RECVPKTINFO but delivers records of type IPV6_PKTINFO; IPv4 uses
  // IP_PKTINFO for both.
  if (family == AF_INET6) {
    *level = IPPROTO_IPV6;
    *name = IPV6_RECVPKTINFO;
    *text = "getsockopt(IPV6_RECVPKTINFO)";
    *setText = "setsockopt(IPV6_RECVPKTINFO)";
    return true;
  }
  return false;
}

}  // namespace

bool PktInfo::isEnabled(int fd, int family) {
  int level, name;
  const char *text, *setText;
  if (!optionInfo(family, &level, &name, &text, &setText)) return false;
  int on = 0;
  socklen_t len = sizeof(on);
  if (getsockopt(fd, level, name, &on, &len) != 0) throw plat::SystemException(text, errno);
  return on != 0;
}

void PktInfo::enable(int fd, int family, bool on) {
  int level, name;
  const char *text, *setText;
  if (!optionInfo(family, &level, &name, &text, &setText)) return;
  int value = on ? 1 : 0;
  if (setsockopt(fd, level, name, &value, sizeof(value)) != 0)
    throw plat::SystemException(setText, errno);
}

int PktInfo::controlSize(int family) {
  // CMSG_SPACE includes the header and padding, so this is the buffer size for one whole record.
  if (family == AF_INET) return CMSG_SPACE(sizeof(in_pktinfo));
  if (family == AF_INET6) return CMSG_SPACE(sizeof(in6_pktinfo));
  return 0;
}

void PktInfo::readFrom(const msghdr* msg) {
  // The cast serves CMSG_NXTHDR, which takes a non-const pointer; nothing is written through m.
  msghdr* m = const_cast<msghdr*>(msg);
  for (cmsghdr* c = CMSG_FIRSTHDR(m); c; c = CMSG_NXTHDR(m, c)) {
    // A record shorter than its header or running past the control data ends the search. The exact
    // length tests below then keep each copy inside its record.
    if (c->cmsg_len < sizeof(cmsghdr)) break;
    const unsigned char* end =
        static_cast<const unsigned char*>(m->msg_control) + m->msg_controllen;
    if (reinterpret_cast<const unsigned char*>(c) + c->cmsg_len > end) break;
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
        c->cmsg_len == CMSG_LEN(sizeof(in6_pktinfo))) {
      family_ = AF_INET6;
      info_.assign(CMSG_DATA(c), sizeof(in6_pktinfo));
      return;
    }
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
        c->cmsg_len == CMSG_LEN(sizeof(in_pktinfo))) {
      family_ = AF_INET;
      info_.assign(CMSG_DATA(c), sizeof(in_pktinfo));
      return;
    }
  }
  // Clears what an earlier datagram left, so a reused object does not report an old address.
  family_ = 0;
  info_.clear();
}

void PktInfo::writeTo(msghdr* msg) const {
  // msg must come with a control buffer and msg_controllen set to its size; CMSG_FIRSTHDR gives
  // null if not even a header fits.
  cmsghdr* c = CMSG_FIRSTHDR(msg);
  PLAT_ASSERT(c);
  if (family_ == AF_INET6) {
    in6_pktinfo in6;
    memcpy(&in6, info_.data(), sizeof(in6));
    in6_pktinfo out;
    memset(&out, 0, sizeof(out));
    out.ipi6_addr = in6.ipi6_addr;
    // Only a link-local source needs the interface; elsewhere the route picks it.
    if (IN6_IS_ADDR_LINKLOCAL(&in6.ipi6_addr)) out.ipi6_ifindex = in6.ipi6_ifindex;
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(out));
    memcpy(CMSG_DATA(c), &out, sizeof(out));
    // Cut down to the one record written, as the buffer may be larger.
    msg->msg_controllen = CMSG_SPACE(sizeof(out));
  } else {
    in_pktinfo in;
    memcpy(&in, info_.data(), sizeof(in));
    in_pktinfo out;
    memset(&out, 0, sizeof(out));
    // On receipt ipi_addr is the datagram's destination; on sending, the kernel takes the source
    // from ipi_spec_dst. The interface index stays 0, which leaves the choice to routing.
    out.ipi_spec_dst = in.ipi_addr;
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(out));
    memcpy(CMSG_DATA(c), &out, sizeof(out));
    msg->msg_controllen = CMSG_SPACE(sizeof(out));
  }
}

std::span<const unsigned char> PktInfo::getBinAddr() const {
  // 2 and 10 are AF_INET and AF_INET6 on Linux. The span returned points into info_, so it must
  // not be kept across a readFrom().
  PLAT_ASSERT(family_ == 2 || ((family_) == 10));
  if (family_ == AF_INET6) return {info_.data() + offsetof(in6_pktinfo, ipi6_addr), 16};
  return {info_.data() + offsetof(in_pktinfo, ipi_addr), 4};
}

int PktInfo::ifIndex() const {
  if (family_ == AF_INET6) {
    in6_pktinfo in6;
    memcpy(&in6, info_.data(), sizeof(in6));
    return static_cast<int>(in6.ipi6_ifindex);
  }
  if (family_ == AF_INET) {
    in_pktinfo in;
    memcpy(&in, info_.data(), sizeof(in));
    return in.ipi_ifindex;
  }
  return 0;
}

IpInfo PktInfo::localInfo(int port) const {
  std::span<const unsigned char> addr = getBinAddr();
  if (family_ == AF_INET6) {
    sockaddr_in6 sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    memcpy(&sa.sin6_addr, addr.data(), 16);
    // The same link-local address can exist on several links; the scope id says which interface is
    // meant.
    if (IN6_IS_ADDR_LINKLOCAL(&sa.sin6_addr)) sa.sin6_scope_id = static_cast<uint32_t>(ifIndex());
    return IpInfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  }
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  memcpy(&sa.sin_addr, addr.data(), 4);
  return IpInfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

bool PktInfo::operator==(const PktInfo& other) const {
  if (family_ != other.family_) return false;
  // Two objects without a record are equal. This must return before getBinAddr(), which asserts a
  // known family.
  if (family_ != AF_INET && family_ != AF_INET6) return true;
  std::span<const unsigned char> a = getBinAddr(), b = other.getBinAddr();
  // ipi_spec_dst is not compared: IPv4 records that differ only there are equal.
  return memcmp(a.data(), b.data(), a.size()) == 0 && ifIndex() == other.ifIndex();
}

}  // namespace io
