#pragma once

// A non-blocking UDP socket as a datagram endpoint: unconnected (bound,
// sending to any checked destination with sendTo) or connected to one peer.
// With packet information enabled, a wildcard-bound socket learns the local
// address of every datagram and can reply from it.

#include <sys/socket.h>

#include <memory>
#include <vector>

#include "io/FdDgram.h"
#include "io/GroSegments.h"
#include "io/IpInfo.h"
#include "plat/MBuf.h"
#include "plat/String.h"

namespace plat {
class IntParameter;
}
namespace rdr {
class PseudoRandomStream;
}

namespace io {

class PktInfo;

class UdpDgram : public FdDgram {
 public:
  // Bound to the wildcard address of family (2 or 10) and port (negative: 0).
  UdpDgram(int family, int port, bool reusePort);
  UdpDgram(const IpInfo& addr, bool reusePort);
  // Adopts (owns) a UDP socket, connected or not.
  explicit UdpDgram(int fd);
  ~UdpDgram() override;

  // Needs a connected socket: "send(): UDP socket not connected".
  int send(int count, const DgramBuf* bufs) override;
  // pktInfo (may be null or empty) picks the source address on a wildcard
  // socket. Refuses multicast and privileged-port destinations.
  int sendTo(int count, const DgramBuf* bufs, const IpInfo& dest, const PktInfo* pktInfo);
  // Batches with sendmmsg, the same checks as send and sendTo; a run of
  // datagrams of one size goes as one message the kernel cuts (see
  // segmentation()).
  int sendBatch(int count, const DgramMsg* msgs) override;
  int sendBatchTo(int count, const DgramMsg* msgs, const IpInfo& dest, const PktInfo* pktInfo);
  // {0, null} when nothing is waiting. Outputs are optional; packet
  // information can only be asked for when enabled. One system call takes
  // every datagram waiting, up to a batch, and later calls hand them out in
  // order; the loop is asked to call the handler again while some are left.
  DgramBuf recvFrom(IpInfo* from, PktInfo* pktInfoOut);
  DgramBuf receive() override { return recvFrom(nullptr, nullptr); }

  // hostName (may be null) names the peer in its texts. Raises "Bad UDP
  // address %s", "Bad UDP port %s" or "connect".
  void connect(const IpInfo& peer, const char* hostName);
  void enablePktInfo(bool on);
  void enableBroadcast();
  // Receive coalescing (UDP_GRO): the kernel may hand a run of datagrams
  // of one flow as one read, which recvFrom still hands out datagram by
  // datagram; a run sent with UDP_SEGMENT then crosses lo and the socket
  // once. False (and off) where the kernel refuses it. Stays on for an
  // adopted socket that had it.
  bool enableGro();
  // Unless broadcast is on, multicast is refused ("Bad UDP address %s"),
  // then ports up to 1023 ("Bad UDP port %s").
  void checkDestination(const IpInfo& addr) const;
  // Checks a send to dest with pktInfo; the destination to give the socket
  // (null when it is connected to dest).
  const IpInfo* checkSendTo(const IpInfo& dest, const PktInfo* pktInfo) const;
  // Requests UdpRcvBuf and UdpSndBuf; failures are logged only.
  void applyBufferSizes();
  // Payload that fits the path MTU towards addr (null: the fallback figure).
  int maxPayloadTo(const IpInfo* addr) const;

  const char* peerEndpoint() override;
  const char* displayName() override { return displayText_.get(); }
  const char* resolvedPeerEndpoint() override;
  const char* peerAddress() override;
  const char* myEndpoint() override { return myInfo_.getName(); }
  int maxPayload() override { return maxPayloadTo(peer_.get()); }

  const IpInfo& myInfo() const { return myInfo_; }
  bool isConnected() const { return peer_ != nullptr; }
  bool pktInfoEnabled() const { return pktInfoEnabled_; }
  // Whether don't-fragment path-MTU discovery is in effect.
  bool pmtuDf() const { return pmtuDf_; }
  // Whether batches still go as runs the kernel cuts (UDP segmentation
  // offload); off for good once the kernel refused it several times in a
  // row.
  bool segmentation() const { return segmentation_; }
  bool groEnabled() const { return gro_; }
  // Reads that held more than one datagram.
  uint64_t coalescedReads() const { return coalescedReads_; }
  // The receive buffer's size (grows after a datagram filled it; with
  // receive coalescing as large as any datagram).
  int recvBufSize() const { return slotSize_; }
  // How many reads one system call may take.
  int recvBatchSlots() const { return slots_; }
  int bufferedCount() const override;

  static plat::IntParameter& rcvBufParameter();
  static plat::IntParameter& sndBufParameter();
  static plat::IntParameter& lossRateParameter();
  static plat::IntParameter& mtuParameter();

 private:
  void setUp();
  // Test settings: true when this datagram is to be lost.
  bool dropForLossRate();
  int sendChecked(int count, const DgramBuf* bufs, const IpInfo* dest, const PktInfo* pktInfo);
  int sendMsg(int count, const DgramBuf* bufs, const IpInfo* dest, const PktInfo* pktInfo);
  // Raises the failure of a send with errno err as sendChecked does.
  [[noreturn]] void throwSendError(int err, const IpInfo* dest);
  int sendBatchChecked(int count, const DgramMsg* msgs, const IpInfo* dest,
                       const PktInfo* pktInfo);
  // Slots of slotSize bytes, as many as fit the batch's byte budget (with
  // receive coalescing a number of its own).
  void sizeSlots(int slotSize);
  int recvCtrlSize() const;
  // Refills the slots from the socket; false when nothing is waiting.
  bool receiveBatch();

  IpInfo myInfo_;
  std::unique_ptr<IpInfo> peer_;  // null while not connected
  plat::String peerText_;         // null: the peer's numeric endpoint text
  plat::String displayText_;
  // The receive batch: slots_ buffers of slotSize_ bytes in one block, each
  // with its address and control room; received_ were filled by the last
  // call, next_ is the first not yet begun; the datagrams of the one begun
  // (current_) are handed out from segments_. Not zeroed: with coalescing
  // the block is large and only what the kernel wrote is touched.
  std::unique_ptr<unsigned char[]> recvBuf_;
  plat::MBuf<unsigned char> recvCtrl_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iovs_;
  std::vector<sockaddr_storage> names_;
  int slotSize_ = 0;
  int slotStride_ = 0;
  int slots_ = 0;
  int received_ = 0;
  int next_ = 0;
  int current_ = -1;
  GroSegments segments_;
  int wantSlotSize_ = 0;  // taken before the next call fills the slots
  // A batch shorter than the slots emptied the socket in this pass of the
  // loop (readablePass) of a handler's; asking again in it finds nothing.
  bool drained_ = false;
  uint64_t drainedPass_ = 0;
  bool gro_ = false;
  uint64_t coalescedReads_ = 0;
  plat::MBuf<unsigned char> ctrlBuf_;  // room for packet information when enabled
  bool broadcastEnabled_ = false;
  bool pktInfoEnabled_ = false;
  bool pmtuDf_ = false;
  bool segmentation_ = true;
  int segmentationRefusals_ = 0;  // in a row
  int32_t lossRate_ = 0;
  int32_t mtuLimit_ = 0;
  std::unique_ptr<rdr::PseudoRandomStream> random_;  // only with a loss rate
};

}  // namespace io
