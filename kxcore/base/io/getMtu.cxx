#include "io/getMtu.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <span>

#include "io/IpInfo.h"
#include "io/LinkInfo.h"
#include "io/OwnedFd.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"

namespace io {

namespace {

constexpr int kBufSize = 4112;
// Each recvmsg takes what the kernel queued during sendmsg; a few reads
// cover replies of other senders without ever waiting.
constexpr int kMaxReads = 4;

std::atomic<uint32_t> nextSeq{1};

struct RouteRequest {
  nlmsghdr hdr;
  rtmsg rtm;
  char attrs[kBufSize - sizeof(nlmsghdr) - sizeof(rtmsg)];
};
static_assert(sizeof(RouteRequest) == kBufSize);

// The interface MTU named by one RTM_NEWROUTE message.
int mtuFromRoute(const nlmsghdr* hdr, const IpInfo& addr) {
  const rtmsg* rtm = static_cast<const rtmsg*>(NLMSG_DATA(hdr));
  PLAT_ASSERT_RAISE(rtm->rtm_family == addr.family());
  const unsigned char* base = reinterpret_cast<const unsigned char*>(hdr);
  size_t pos = NLMSG_LENGTH(sizeof(rtmsg));
  while (pos + sizeof(rtattr) <= hdr->nlmsg_len) {
    rtattr attr;
    memcpy(&attr, base + pos, sizeof(attr));
    if (attr.rta_len < sizeof(rtattr) || pos + attr.rta_len > hdr->nlmsg_len) break;
    if (attr.rta_type == RTA_OIF && attr.rta_len == RTA_LENGTH(sizeof(int))) {
      int index;
      memcpy(&index, base + pos + RTA_LENGTH(0), sizeof(index));
      char name[IF_NAMESIZE + 1] = "";
      if (!if_indextoname(static_cast<unsigned>(index), name)) {
        throw plat::SystemException("if_indextoname", errno);
      }
      return getIfMtu(name, AF_INET, -1);
    }
    pos += RTA_ALIGN(attr.rta_len);
  }
  throw plat::Exception("netlink error: device not returned");
}

}  // namespace

int getMtu(const IpInfo& addr) {
  OwnedFd sock(os::createSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
  if (!sock.valid()) throw plat::SystemException("socket", errno);
  sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  if (bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    throw plat::SystemException("bind", errno);
  }
  socklen_t localLen = sizeof(local);
  if (getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &localLen) < 0) {
    throw plat::SystemException("getsockname", errno);
  }

  std::span<const unsigned char> bin = addr.getBinAddr();
  RouteRequest req;
  memset(&req, 0, sizeof(req));
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(bin.size());
  PLAT_ASSERT_RAISE(req.hdr.nlmsg_len <= sizeof(req));
  req.hdr.nlmsg_type = RTM_GETROUTE;
  req.hdr.nlmsg_flags = NLM_F_REQUEST;
  req.hdr.nlmsg_seq = nextSeq.fetch_add(1);
  req.hdr.nlmsg_pid = 0;
  req.rtm.rtm_family = static_cast<unsigned char>(addr.family());
  req.rtm.rtm_dst_len = static_cast<unsigned char>(bin.size() * 8);
  rtattr attr = {};
  attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(bin.size()));
  attr.rta_type = RTA_DST;
  unsigned char* attrAt = reinterpret_cast<unsigned char*>(&req) + NLMSG_LENGTH(sizeof(rtmsg));
  memcpy(attrAt, &attr, sizeof(attr));
  if (!bin.empty()) memcpy(attrAt + RTA_LENGTH(0), bin.data(), bin.size());

  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  iovec iov = {&req, req.hdr.nlmsg_len};
  msghdr msg = {};
  msg.msg_name = &kernel;
  msg.msg_namelen = sizeof(kernel);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (sendmsg(sock.get(), &msg, 0) < 0) throw plat::SystemException("sendmsg", errno);

  alignas(nlmsghdr) unsigned char reply[kBufSize];
  for (int attempt = 0; attempt < kMaxReads; attempt++) {
    sockaddr_nl from = {};
    iovec riov = {reply, sizeof(reply)};
    msg = {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &riov;
    msg.msg_iovlen = 1;
    ssize_t n = recvmsg(sock.get(), &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      throw plat::SystemException("netlink error", errno);
    }
    if (n == 0) throw plat::SystemException("netlink error", 0);
    PLAT_ASSERT_RAISE(msg.msg_namelen == sizeof(struct sockaddr_nl));
    if (from.nl_pid != 0 || n <= static_cast<ssize_t>(sizeof(nlmsghdr))) continue;

    size_t left = static_cast<size_t>(n);
    const unsigned char* p = reply;
    while (left > 0) {
      nlmsghdr hdr;
      if (left < sizeof(hdr)) throw plat::Exception("netlink truncated");
      memcpy(&hdr, p, sizeof(hdr));
      if (hdr.nlmsg_len < sizeof(hdr) || hdr.nlmsg_len > left) {
        throw plat::Exception("netlink truncated");
      }
      const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(p);
      if (hdr.nlmsg_pid == local.nl_pid && hdr.nlmsg_seq == req.hdr.nlmsg_seq) {
        if (hdr.nlmsg_type == NLMSG_ERROR) {
          if (hdr.nlmsg_len > 35) {
            nlmsgerr err;
            memcpy(&err, NLMSG_DATA(h), sizeof(err));
            throw plat::SystemException("netlink error message", -err.error);
          }
          throw plat::Exception("netlink error message");
        }
        if (hdr.nlmsg_type == RTM_NEWROUTE && hdr.nlmsg_len > 27) return mtuFromRoute(h, addr);
      }
      size_t step = NLMSG_ALIGN(hdr.nlmsg_len);
      if (step >= left) break;
      p += step;
      left -= step;
    }
  }
  throw plat::Exception("netlink error: no reply");
}

}  // namespace io
