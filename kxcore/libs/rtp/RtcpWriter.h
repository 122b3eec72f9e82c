#pragma once

#include <cstdint>
#include <string_view>

#include "rdr/FixedMemOutStream.h"

namespace rtp {

// RTCP packets one after another in a caller's buffer (not owned; it
// outlives the writer), one datagram in all. Each write appends one whole
// packet and patches its length field; writing past the end raises
// rdr::OutStreamFull and leaves the datagram unusable.
class RtcpWriter : public rdr::FixedMemOutStream {
 public:
  enum PacketType : uint8_t {
    SR = 200,
    RR = 201,
    SDES = 202,
    BYE = 203,
    APP = 204,
    RTPFB = 205,
    PSFB = 206,
    XR = 207,
  };
  enum PauseResumeType : uint8_t { PAUSE = 0, RESUME = 1, PAUSED = 2, REFUSED = 3 };
  static constexpr uint8_t kSdesCname = 1;
  static constexpr int kMaxReportBlocks = 31;
  static constexpr int kMaxSdesChunks = 31;

  // Fraction and cumulative lost are limited to their wire ranges (0-255,
  // -0x800000 to 0x7FFFFF) when written.
  struct ReportBlock {
    uint32_t ssrc = 0;
    uint32_t highestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0;
    int32_t fractionLost = 0;
    int32_t cumulativeLost = 0;
  };
  struct SdesItem {
    uint8_t type = kSdesCname;
    std::string_view text;
  };
  struct SdesChunk {
    uint32_t ssrc = 0;
    const SdesItem* items = nullptr;  // not owned
    int itemCount = 0;
  };
  struct NackEntry {
    uint16_t pid = 0;
    uint16_t blp = 0;  // bit i: pid + i + 1 lost as well
  };

  RtcpWriter(void* buffer, int size) : rdr::FixedMemOutStream(buffer, size) {}

  // More than kMaxReportBlocks blocks is an invariant violation.
  void writeSr(uint32_t ssrc, uint64_t ntpTimestamp, uint32_t rtpTimestamp, uint32_t packetCount,
               uint32_t octetCount, const ReportBlock* blocks = nullptr, int blockCount = 0);
  void writeRr(uint32_t ssrc, const ReportBlock* blocks, int blockCount);
  // Raises "SDES SSRC/CSRC chunk maximum exceeded" past 31 chunks and "SDES
  // item data length exceeded" for an item text over 255 bytes.
  void writeSdes(const SdesChunk* chunks, int chunkCount);
  // One chunk with one CNAME item.
  void writeSdesCname(uint32_t ssrc, std::string_view cname);
  // Without a reason when reason is null; a reason is cut to 255 bytes.
  void writeBye(uint32_t ssrc, const char* reason = nullptr);
  // The application packet "RFB6" acknowledging a RESUME.
  void writeResumeAck(uint32_t ssrc, uint16_t pauseId);
  // PAUSE and RESUME name the peer's SSRC as target, PAUSED and REFUSED this
  // side's; pausedSequence is written for PAUSED only.
  void writePauseResume(uint32_t senderSsrc, uint32_t targetSsrc, PauseResumeType type,
                        uint16_t pauseId, uint32_t pausedSequence = 0);
  void writeNack(uint32_t senderSsrc, uint32_t mediaSsrc, const NackEntry* entries, int entryCount);
  // Full intra request with one entry per SSRC; command sequence numbers
  // from seqNrs (null: all 0).
  void writeFir(uint32_t senderSsrc, const uint32_t* ssrcs, const uint8_t* seqNrs, int count);
  // Extended reports: one receiver-reference-time block, one DLRR block with
  // one sub-block.
  void writeXrReceiverReferenceTime(uint32_t ssrc, uint64_t ntpTimestamp);
  void writeXrDlrr(uint32_t ssrc, uint32_t receiverSsrc, uint32_t lastRr,
                   uint32_t delaySinceLastRr);

 private:
  // The common header with a zero length; returns the packet's offset.
  int startPacket(uint8_t count, uint8_t packetType);
  // Zero bytes up to a word boundary, then the length field at offset.
  void finishPacket(int offset);
  void writeReportBlocks(const ReportBlock* blocks, int blockCount);
};

}  // namespace rtp
