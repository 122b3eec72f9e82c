#include "io/UdpDgram.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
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
// Test setting: 0 sends every datagram on its own, for a capture on lo,
// which sees a run before the device cuts it.
plat::IntParameter udpSegmentation("_UdpSegmentation", "", 1, true, nullptr, 0, 1);

constexpr int kInitialRecvBuf = 2048;
// One receive call takes up to this many datagrams, in slots that together
// hold about this many bytes.
constexpr int kMaxRecvBatch = 32;
constexpr int kRecvBatchBytes = 65536;
// With receive coalescing a read may hold 64 KiB, and each slot must take
// one whole (the kernel cuts a read that does not fit, run and all); as
// many slots as without, since a peer that sends one by one still fills
// one slot a datagram.
constexpr int kGroRecvBuf = 65536;
constexpr int kGroRecvBatch = kMaxRecvBatch;
constexpr int kSlotStagger = 17 * 64;
constexpr int kStackIovecs = 6;
// One send call takes up to this many datagrams.
constexpr int kMaxSendBatch = 64;
constexpr int kMaxSendIovecs = kMaxSendBatch * kStackIovecs;

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif
// A run of datagrams of one size (the last may be shorter) goes to the
// kernel as one message that it cuts at the size (UDP segmentation
// offload): one pass through the socket and IP output for the run. The
// datagrams leave the device as they would one by one, cut there or by the
// card; the kernel takes at most 64 segments and 64 KiB less headers.
constexpr int kMaxSegments = 64;
constexpr int64_t kMaxSegmentedBytes = 65000;
// Control room per header: packet information and the segment size.
constexpr size_t kSendCtrlRoom = 128;

// Errors with which a kernel, device or route refuses segmentation (a
// route's MTU below the size, too); the datagrams then go one by one, and
// after this many refusals in a row they do from then on.
bool segmentationRefused(int err) {
  return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP;
}
constexpr int kMaxSegmentationRefusals = 8;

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
  pktInfoEnabled_ = PktInfo::isEnabled(fd, myInfo_.family());
  lossRate_ = udpLossRate.getTypedValue();
  mtuLimit_ = udpMtu.getTypedValue();
  segmentation_ = udpSegmentation.getTypedValue() != 0;
  if (lossRate_ != 0) {
    random_ = std::make_unique<rdr::PseudoRandomStream>(
        static_cast<uint64_t>(plat::TimerClock::mono()) ^ reinterpret_cast<uintptr_t>(this));
  }
  pmtuDf_ = os::setPathMtuDiscovery(fd, myInfo_.family(), true);
  // An adopted socket may have had coalescing turned on: its reads need
  // the large slots.
  int gro = 0;
  socklen_t len = sizeof(gro);
  gro_ = getsockopt(fd, SOL_UDP, UDP_GRO, &gro, &len) == 0 && gro != 0;
  sizeSlots(gro_ ? kGroRecvBuf : kInitialRecvBuf);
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
  const IpInfo* to = checkSendTo(dest, pktInfo);
  return sendChecked(count, bufs, to, myInfo_.isAny() ? pktInfo : nullptr);
}

const IpInfo* UdpDgram::checkSendTo(const IpInfo& dest, const PktInfo* pktInfo) const {
  if (peer_ && !(*peer_ == dest))
    throw plat::Exception("send(): UDP socket connected to another peer");
  if (pktInfo && *pktInfo && !myInfo_.isAny()) {
    std::span<const unsigned char> a = pktInfo->getBinAddr(), b = myInfo_.getBinAddr();
    if (a.size() != b.size() || memcmp(a.data(), b.data(), a.size()) != 0)
      throw plat::Exception("send(): UDP socket bound to different address");
  }
  if (peer_) return nullptr;
  checkDestination(dest);
  return &dest;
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
    if (n >= 0) {
      if (n != total)
        throw plat::Exception(plat::kFmt, "%s(%s): UDP packet truncated", dest ? "sendto" : "send",
                              dest ? dest->getName() : peer_->getName());
      return n;
    }
    if (errno != EINTR) throwSendError(errno, dest);
  }
}

void UdpDgram::throwSendError(int err, const IpInfo* dest) {
  switch (err) {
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
  throw plat::SystemExceptionFmt("%s(%s)", err, dest ? "sendto" : "send",
                                 dest ? dest->getName() : peer_->getName());
}

int UdpDgram::sendBatch(int count, const DgramMsg* msgs) {
  if (!peer_) throw plat::Exception("send(): UDP socket not connected");
  return sendBatchChecked(count, msgs, nullptr, nullptr);
}

int UdpDgram::sendBatchTo(int count, const DgramMsg* msgs, const IpInfo& dest,
                          const PktInfo* pktInfo) {
  const IpInfo* to = checkSendTo(dest, pktInfo);
  return sendBatchChecked(count, msgs, to, myInfo_.isAny() ? pktInfo : nullptr);
}

int UdpDgram::sendBatchChecked(int count, const DgramMsg* msgs, const IpInfo* dest,
                               const PktInfo* pktInfo) {
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfo);
  PLAT_ASSERT(!pktInfo || !*pktInfo || pktInfo->family() == myInfo_.family());
  mmsghdr hdrs[kMaxSendBatch];
  iovec iovs[kMaxSendIovecs];
  int64_t totals[kMaxSendBatch];
  int index[kMaxSendBatch];  // the first message each header sends
  bool segmented[kMaxSendBatch];
  bool segment = segmentation_;
  alignas(cmsghdr) unsigned char ctrls[kMaxSendBatch][kSendCtrlRoom];
  const bool withInfo = pktInfoEnabled_ && pktInfo && *pktInfo;
  size_t ctrlLen = 0;
  if (withInfo) {
    // One control block serves every header: the kernel only reads it.
    memset(ctrlBuf_.data(), 0, ctrlBuf_.length());
    msghdr m{};
    m.msg_control = ctrlBuf_.data();
    m.msg_controllen = ctrlBuf_.length();
    pktInfo->writeTo(&m);
    ctrlLen = m.msg_controllen;
  }
  PLAT_ASSERT(CMSG_ALIGN(ctrlLen) + CMSG_SPACE(sizeof(uint16_t)) <= kSendCtrlRoom);
  // The pieces of message d go to the header being built.
  int usedIovs = 0;
  auto addIovecs = [&](const DgramMsg& d) {
    for (int i = 0; i < d.count; i++, usedIovs++) {
      iovs[usedIovs].iov_base = const_cast<unsigned char*>(d.bufs[i].data);
      iovs[usedIovs].iov_len = d.bufs[i].len > 0 ? size_t(d.bufs[i].len) : 0;
    }
  };
  auto totalOf = [](const DgramMsg& d) {
    int64_t total = 0;
    for (int i = 0; i < d.count; i++)
      total += d.bufs[i].len;
    return total;
  };
  int done = 0;  // messages sent or lost to a test drop
  while (done < count) {
    int n = 0, next = done;
    usedIovs = 0;
    for (; next < count && n < kMaxSendBatch; next++) {
      const DgramMsg& d = msgs[next];
      // A datagram of many pieces goes on its own through sendmsg.
      if (d.count > kStackIovecs || usedIovs + d.count > kMaxSendIovecs) break;
      const int64_t total = totalOf(d);
      if (dropForLossRate() || total > mtuLimit_) continue;
      msghdr& m = hdrs[n].msg_hdr;
      memset(&m, 0, sizeof(m));
      m.msg_iov = iovs + usedIovs;
      const int firstIov = usedIovs;
      addIovecs(d);
      index[n] = next;
      // The datagrams after it of its size, and one shorter to end the run.
      int64_t run = total;
      int segments = 1;
      while (segment && total > 0 && segments < kMaxSegments && next + 1 < count) {
        const DgramMsg& e = msgs[next + 1];
        if (e.count > kStackIovecs || usedIovs + e.count > kMaxSendIovecs) break;
        const int64_t t = totalOf(e);
        // A run starts with two of a size: a lone larger one (a path MTU
        // probe) before smaller ones goes alone.
        if (t > total || t == 0 || run + t > kMaxSegmentedBytes) break;
        if (segments == 1 && t != total) break;
        next++;
        if (dropForLossRate() || t > mtuLimit_) continue;
        addIovecs(e);
        run += t;
        segments++;
        if (t < total) break;
      }
      m.msg_iovlen = size_t(usedIovs - firstIov);
      if (dest) {
        m.msg_name = const_cast<sockaddr*>(dest->sockAddr());
        m.msg_namelen = dest->length();
      }
      if (withInfo && segments == 1) {
        m.msg_control = ctrlBuf_.data();
        m.msg_controllen = ctrlLen;
      } else if (segments > 1) {
        unsigned char* ctrl = ctrls[n];
        memset(ctrl, 0, kSendCtrlRoom);
        size_t at = 0;
        if (withInfo) {
          memcpy(ctrl, ctrlBuf_.data(), ctrlLen);
          at = CMSG_ALIGN(ctrlLen);
        }
        cmsghdr* c = reinterpret_cast<cmsghdr*>(ctrl + at);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t size = uint16_t(total);
        memcpy(CMSG_DATA(c), &size, sizeof(size));
        m.msg_control = ctrl;
        m.msg_controllen = at + CMSG_SPACE(sizeof(uint16_t));
      }
      hdrs[n].msg_len = 0;
      totals[n] = run;
      segmented[n] = segments > 1;
      n++;
    }
    if (n == 0) {
      if (next == done) {
        // The first is a datagram of many pieces.
        try {
          sendChecked(msgs[done].count, msgs[done].bufs, dest, pktInfo);
        } catch (plat::Exception&) {
          if (done == 0) throw;
          return done;
        }
        next = done + 1;
      }
      done = next;
      continue;
    }
    int sent = sendmmsg(getFd(), hdrs, unsigned(n), 0);
    if (sent < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (segmented[0] && segmentationRefused(err)) {
        segment = false;
        if (++segmentationRefusals_ >= kMaxSegmentationRefusals) {
          vlog.debug("UDP segmentation refused (%s): datagrams go one by one", strerror(err));
          segmentation_ = false;
        }
        continue;
      }
      // What was skipped before the first header counts as done.
      if (index[0] > 0) return index[0];
      throwSendError(err, dest);
    }
    for (int i = 0; i < sent; i++) {
      if (segmented[i]) segmentationRefusals_ = 0;
      if (int64_t(hdrs[i].msg_len) != totals[i])
        throw plat::Exception(plat::kFmt, "%s(%s): UDP packet truncated",
                              dest ? "sendto" : "send", dest ? dest->getName() : peer_->getName());
    }
    if (sent < n) return index[sent];
    done = next;
  }
  return count;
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

int UdpDgram::recvCtrlSize() const {
  return PktInfo::controlSize(myInfo_.family()) + int(CMSG_SPACE(sizeof(int)));
}

void UdpDgram::sizeSlots(int slotSize) {
  slotSize_ = slotSize;
  slots_ = gro_ ? kGroRecvBatch : std::clamp(kRecvBatchBytes / slotSize, 1, kMaxRecvBatch);
  // Slots of a power-of-two size would start in the same cache sets, and a
  // batch of short datagrams would evict itself: an odd number of lines
  // apart they spread over the sets.
  slotStride_ = slotSize_ + kSlotStagger;
  recvBuf_.reset(new unsigned char[size_t(slotStride_) * size_t(slots_)]);
  recvCtrl_ = plat::MBuf<unsigned char>(recvCtrlSize() * slots_);
  recvCtrl_.setSecure(false);
  msgs_.assign(size_t(slots_), mmsghdr{});
  iovs_.assign(size_t(slots_), iovec{});
  names_.assign(size_t(slots_), sockaddr_storage{});
  received_ = next_ = 0;
  current_ = -1;
  segments_ = GroSegments();
}

bool UdpDgram::enableGro() {
  const int on = 1;
  if (setsockopt(getFd(), SOL_UDP, UDP_GRO, &on, sizeof(on)) != 0) {
    vlog.debug("UDP receive coalescing refused: %s", strerror(errno));
    return false;
  }
  gro_ = true;
  // The reads already taken were not coalesced; the slots grow before the
  // next call fills them.
  if (slotSize_ < kGroRecvBuf) wantSlotSize_ = kGroRecvBuf;
  return true;
}

int UdpDgram::bufferedCount() const {
  return segments_.left() + received_ - next_;
}

namespace {

// The size of the datagrams a coalesced read holds; 0 for one datagram.
int groSegmentSize(const msghdr& msg) {
  msghdr* m = const_cast<msghdr*>(&msg);
  for (cmsghdr* c = CMSG_FIRSTHDR(m); c; c = CMSG_NXTHDR(m, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO &&
        c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int size = 0;
      memcpy(&size, CMSG_DATA(c), sizeof(size));
      return size;
    }
  }
  return 0;
}

}  // namespace

bool UdpDgram::receiveBatch() {
  if (wantSlotSize_ > slotSize_) sizeSlots(wantSlotSize_);
  wantSlotSize_ = 0;
  // What arrives later wakes the loop again: a system call for the empty
  // socket at the end of every readable pass costs as much as a SACK's.
  if (drained_) {
    drained_ = false;
    if (drainedPass_ == readablePass()) return false;
  }
  const int ctrl = recvCtrlSize();
  const bool withCtrl = pktInfoEnabled_ || gro_;
  for (int i = 0; i < slots_; i++) {
    iovs_[i].iov_base = recvBuf_.get() + size_t(i) * size_t(slotStride_);
    iovs_[i].iov_len = size_t(slotSize_);
    msghdr& m = msgs_[i].msg_hdr;
    memset(&m, 0, sizeof(m));
    m.msg_name = &names_[i];
    m.msg_namelen = sizeof(names_[i]);
    m.msg_iov = &iovs_[i];
    m.msg_iovlen = 1;
    if (withCtrl) {
      m.msg_control = recvCtrl_.data() + size_t(i) * size_t(ctrl);
      m.msg_controllen = size_t(ctrl);
    }
    msgs_[i].msg_len = 0;
  }
  for (;;) {
    int n = recvmmsg(getFd(), msgs_.data(), unsigned(slots_), 0, nullptr);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EMSGSIZE) throw DgramFragException();
      if (err == EAGAIN || err == EWOULDBLOCK) return false;
      if (err == ECONNRESET) err = ECONNREFUSED;
      throw plat::SystemException("recvfrom()", err);
    }
    received_ = n;
    next_ = 0;
    drained_ = n < slots_ && hasHandler();
    drainedPass_ = readablePass();
    return n > 0;
  }
}

DgramBuf UdpDgram::recvFrom(IpInfo* from, PktInfo* pktInfoOut) {
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfoOut);
  for (;;) {
    if (segments_.done()) {
      if (next_ >= received_ && !receiveBatch()) return {};
      const int i = next_++;
      const int n = int(msgs_[i].msg_len);
      if (n == 0) continue;
      if (n == slotSize_) {
        // recvmsg cuts what does not fit: a full buffer may hold a cut datagram.
        vlog.debug("discarding possibly truncated datagram of length %d", slotSize_);
        // The slots still to hand out live in the old block: grown before
        // the next call fills it.
        if (slotSize_ <= 65535) wantSlotSize_ = slotSize_ * 2;
        continue;
      }
      current_ = i;
      const DgramBuf read{int32_t(n), static_cast<const unsigned char*>(iovs_[i].iov_base)};
      segments_ = GroSegments(read, gro_ ? groSegmentSize(msgs_[i].msg_hdr) : 0);
      if (segments_.left() > 1) coalescedReads_++;
    }
    const DgramBuf d = segments_.next();
    // Each datagram of a coalesced read meets the test loss on its own.
    if (dropForLossRate()) continue;
    // The handler may stop before taking the rest, and the socket may then
    // have nothing left to wake the loop for.
    if (!segments_.done() || next_ < received_) readAgain();
    const msghdr& msg = msgs_[current_].msg_hdr;
    if (from) *from = IpInfo(reinterpret_cast<const sockaddr*>(msg.msg_name), msg.msg_namelen);
    if (pktInfoOut) pktInfoOut->readFrom(&msg);
    return d;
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
