#include "io/UdpDgram.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <vector>

#include "io/DgramExceptions.h"
#include "io/PktInfo.h"
#include "io/SocketUtil.h"
#include "io/endpointName.h"
#include "io/getMtu.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "rdr/InStream.h"
#include "rdr/PseudoRandomStream.h"

namespace io {

namespace {

plat::LogSrc vlog("UdpDgram");

plat::IntParameter udpRcvBuf("UdpRcvBuf",
                             "The size in bytes to request for UDP socket receive buffers", 1536000,
                             false, nullptr, 1500, 2147483647);
plat::IntParameter udpSndBuf("UdpSndBuf",
                             "The size in bytes to request for UDP socket send buffers", 768000,
                             false, nullptr, 1500, 2147483647);
// Test settings: a percentage of datagrams lost each way, and a size above
// which datagrams are silently not sent.
plat::IntParameter udpLossRate("_UdpLossRate", "", 0, true, nullptr, 0, 100);
plat::IntParameter udpMtu("_UdpMtu", "", 2147483647, true, nullptr, 100, 2147483647);

constexpr int kInitialRecvBuf = 2048;
constexpr int kNameSize = 128;
constexpr int kStackIovecs = 6;

int bindFd(const IpInfo& addr, bool reusePort) {
  return os::bindSocket(addr, SOCK_DGRAM, reusePort);
}

}  // namespace

UdpDgram::UdpDgram(int family, int port, bool reusePort)
    : FdDgram(bindFd(IpInfo(port < 0 ? 0 : port, false, family), reusePort), true) {
  setUp();
}

UdpDgram::UdpDgram(const IpInfo& addr, bool reusePort) : FdDgram(bindFd(addr, reusePort), true) {
  setUp();
}

UdpDgram::UdpDgram(int fd) : FdDgram(fd, true) {
  setUp();
}

UdpDgram::~UdpDgram() = default;

void UdpDgram::setUp() {
  int fd = getFd();
  myInfo_ = IpInfo(fd, true);
  recvBuf_ = plat::MBuf<unsigned char>(kInitialRecvBuf);
  recvBuf_.setSecure(false);
  pktInfoEnabled_ = PktInfo::isEnabled(fd, myInfo_.family());
  lossRate_ = udpLossRate.getTypedValue();
  mtuLimit_ = udpMtu.getTypedValue();
  if (lossRate_ != 0) {
    random_ = std::make_unique<rdr::PseudoRandomStream>(
        static_cast<uint64_t>(plat::TimerClock::mono()) ^ reinterpret_cast<uintptr_t>(this));
  }
  pmtuDf_ = os::setPathMtuDiscovery(fd, myInfo_.family(), true);
  if (pktInfoEnabled_) {
    ctrlBuf_ = plat::MBuf<unsigned char>(PktInfo::controlSize(myInfo_.family()));
    ctrlBuf_.setSecure(false);
  }
  try {
    IpInfo peer(fd, false);
    peerText_ = plat::String(peer.getName());
    displayText_ = peer.describe("UDP");
    peer_ = std::make_unique<IpInfo>(std::move(peer));
  } catch (plat::Exception&) {
    // Not connected: the bind forms and most adopted sockets.
  }
}

const char* UdpDgram::peerEndpoint() {
  if (!peer_) return nullptr;
  return peerText_.isNull() ? peer_->getName() : peerText_.get();
}

const char* UdpDgram::resolvedPeerEndpoint() {
  return peer_ ? peer_->getName() : nullptr;
}

const char* UdpDgram::peerAddress() {
  return peer_ ? peer_->getHostStr() : nullptr;
}

int UdpDgram::send(int count, const DgramBuf* bufs) {
  if (!peer_) throw plat::Exception("send(): UDP socket not connected");
  return sendChecked(count, bufs, nullptr, nullptr);
}

int UdpDgram::sendTo(int count, const DgramBuf* bufs, const IpInfo& dest, const PktInfo* pktInfo) {
  if (peer_ && !(*peer_ == dest))
    throw plat::Exception("send(): UDP socket connected to another peer");
  if (pktInfo && *pktInfo && !myInfo_.isAny()) {
    std::span<const unsigned char> a = pktInfo->getBinAddr(), b = myInfo_.getBinAddr();
    if (a.size() != b.size() || memcmp(a.data(), b.data(), a.size()) != 0)
      throw plat::Exception("send(): UDP socket bound to different address");
  }
  if (peer_) return sendChecked(count, bufs, nullptr, myInfo_.isAny() ? pktInfo : nullptr);
  checkDestination(dest);
  return sendChecked(count, bufs, &dest, myInfo_.isAny() ? pktInfo : nullptr);
}

bool UdpDgram::dropForLossRate() {
  return lossRate_ != 0 && static_cast<int>(rdr::readRandomBelow(*random_, 100)) < lossRate_;
}

int UdpDgram::sendChecked(int count, const DgramBuf* bufs, const IpInfo* dest,
                          const PktInfo* pktInfo) {
  int64_t total = 0;
  for (int i = 0; i < count; i++)
    total += bufs[i].len;
  // Both test drops return without sending; callers ignore the count.
  if (dropForLossRate()) return 0;
  if (total > mtuLimit_) return 0;
  for (;;) {
    int n = sendMsg(count, bufs, dest, pktInfo);
    const char* op = dest ? "sendto" : "send";
    const char* name = dest ? dest->getName() : peer_->getName();
    if (n >= 0) {
      if (n != total) throw plat::Exception(plat::kFmt, "%s(%s): UDP packet truncated", op, name);
      return n;
    }
    int err = errno;
    switch (err) {
      case EINTR:
        continue;
      case EMSGSIZE:
        throw DgramFragException();
      case ENOBUFS:
      case EAGAIN:
        throw DgramDropException();
      case ECONNRESET:
        err = ECONNREFUSED;
        break;
      default:
        break;
    }
    throw plat::SystemExceptionFmt("%s(%s)", err, op, name);
  }
}

int UdpDgram::sendMsg(int count, const DgramBuf* bufs, const IpInfo* dest, const PktInfo* pktInfo) {
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfo);
  PLAT_ASSERT(!pktInfo || !*pktInfo || pktInfo->family() == myInfo_.family());
  iovec stackIov[kStackIovecs];
  std::vector<iovec> heapIov;
  iovec* iov = stackIov;
  if (count > kStackIovecs) {
    heapIov.resize(count);
    iov = heapIov.data();
  }
  for (int i = 0; i < count; i++) {
    iov[i].iov_base = const_cast<unsigned char*>(bufs[i].data);
    iov[i].iov_len = bufs[i].len > 0 ? static_cast<size_t>(bufs[i].len) : 0;
  }
  msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  if (dest) {
    msg.msg_name = const_cast<sockaddr*>(dest->sockAddr());
    msg.msg_namelen = dest->length();
  }
  if (pktInfoEnabled_ && pktInfo && *pktInfo) {
    memset(ctrlBuf_.data(), 0, ctrlBuf_.length());
    msg.msg_control = ctrlBuf_.data();
    msg.msg_controllen = ctrlBuf_.length();
    pktInfo->writeTo(&msg);
  }
  return static_cast<int>(sendmsg(getFd(), &msg, 0));
}

DgramBuf UdpDgram::recvFrom(IpInfo* from, PktInfo* pktInfoOut) {
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfoOut);
  for (;;) {
    unsigned char name[kNameSize];
    iovec iov;
    iov.iov_base = recvBuf_.data();
    iov.iov_len = recvBuf_.length();
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = name;
    msg.msg_namelen = sizeof(name);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (!ctrlBuf_.empty()) {
      msg.msg_control = ctrlBuf_.data();
      msg.msg_controllen = ctrlBuf_.length();
    }
    ssize_t n = recvmsg(getFd(), &msg, 0);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EMSGSIZE) throw DgramFragException();
      if (err == EAGAIN || err == EWOULDBLOCK) return {};
      if (err == ECONNRESET) err = ECONNREFUSED;
      throw plat::SystemException("recvfrom()", err);
    }
    if (dropForLossRate()) continue;
    if (n == 0) continue;
    if (n == recvBuf_.length()) {
      // recvmsg cuts what does not fit: a full buffer may hold a cut datagram.
      int size = recvBuf_.length();
      if (size <= 65535) {
        recvBuf_ = plat::MBuf<unsigned char>(size * 2);
        recvBuf_.setSecure(false);
      }
      vlog.debug("discarding possibly truncated datagram of length %d", size);
      continue;
    }
    if (from) *from = IpInfo(reinterpret_cast<const sockaddr*>(name), msg.msg_namelen);
    if (pktInfoOut) pktInfoOut->readFrom(&msg);
    return {static_cast<int32_t>(n), recvBuf_.data()};
  }
}

void UdpDgram::connect(const IpInfo& peer, const char* hostName) {
  checkDestination(peer);
  os::connectFd(getFd(), peer, SOCK_DGRAM);
  peer_ = std::make_unique<IpInfo>(peer);
  peerText_ = hostName ? formatEndpoint(hostName, peer.getPort(), -1, -1) : plat::String();
  displayText_ = peer.describe("UDP", hostName);
  applyBufferSizes();
}

void UdpDgram::enablePktInfo(bool on) {
  PktInfo::enable(getFd(), myInfo_.family(), on);
  if (on) {
    ctrlBuf_ = plat::MBuf<unsigned char>(PktInfo::controlSize(myInfo_.family()));
    ctrlBuf_.setSecure(false);
  } else {
    ctrlBuf_.clear();
  }
  pktInfoEnabled_ = on;
}

void UdpDgram::enableBroadcast() {
  int on = 1;
  if (setsockopt(getFd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
    throw plat::SystemException("setsockopt", errno);
  broadcastEnabled_ = true;
}

void UdpDgram::checkDestination(const IpInfo& addr) const {
  if (!broadcastEnabled_) {
    std::span<const unsigned char> a = addr.getBinAddr();
    bool multicast =
        (a.size() == 4 && a[0] >= 224 && a[0] <= 239) || (a.size() == 16 && a[0] == 0xff);
    if (multicast) throw plat::Exception(plat::kFmt, "Bad UDP address %s", addr.getName());
  }
  if (addr.getPort() <= 1023) throw plat::Exception(plat::kFmt, "Bad UDP port %s", addr.getName());
}

void UdpDgram::applyBufferSizes() {
  try {
    os::setRecvBufSize(getFd(), udpRcvBuf.getTypedValue());
  } catch (plat::Exception& e) {
    vlog.error("Failed to set receive buffer: %s", e.message());
  }
  try {
    os::setSendBufSize(getFd(), udpSndBuf.getTypedValue());
  } catch (plat::Exception& e) {
    vlog.error("Failed to set send buffer: %s", e.message());
  }
}

int UdpDgram::maxPayloadTo(const IpInfo* addr) const {
  bool v4 = myInfo_.family() == AF_INET;
  int header = v4 ? 28 : 48;
  if (addr) {
    try {
      int mtu = getMtu(*addr);
      if (mtu > header + 15) return mtu - header;
    } catch (plat::Exception& e) {
      vlog.debug("Failed to get MTU: %s", e.message());
    }
  }
  return (v4 ? 1000 : 1280) - header;
}

plat::IntParameter& UdpDgram::rcvBufParameter() {
  return udpRcvBuf;
}
plat::IntParameter& UdpDgram::sndBufParameter() {
  return udpSndBuf;
}
plat::IntParameter& UdpDgram::lossRateParameter() {
  return udpLossRate;
}
plat::IntParameter& UdpDgram::mtuParameter() {
  return udpMtu;
}

}  // namespace io
