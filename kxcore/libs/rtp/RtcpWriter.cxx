/*
 * Serializes RTCP packets into the fixed buffer of the base stream. Each public write opens a
 * packet with a header whose length is zero, appends the body in wire order, and closes it by
 * padding to a word and filling in the length. The offset returned at the start ties the two steps
 * together, so one packet must be closed before the next is opened. Packets simply follow each
 * other, which forms the compound datagram.
 */
#include "rtp/RtcpWriter.h"

#include <algorithm>

#include "plat/Exception.h"

namespace rtp {

namespace {

constexpr uint32_t kRfb6 = 0x52464236;  // "RFB6"
constexpr uint8_t kFmtNack = 1;
constexpr uint8_t kFmtPauseResume = 9;
constexpr uint8_t kFmtFir = 4;
constexpr uint8_t kXrReceiverReferenceTime = 4;
constexpr uint8_t kXrDlrr = 5;

}  // namespace

int RtcpWriter::startPacket(uint8_t count, uint8_t packetType) {
  int offset = int(ptr - start);
  writeU8(uint8_t(0x80 | (count & 0x1f)));
  writeU8(packetType);
  writeU16(0);
  return offset;
}

// The length is in words less one: a receiver report with one block takes 32 bytes and gets 7.
// Everything since offset is counted, so this must come directly after the packet's body.
void RtcpWriter::finishPacket(int offset) {
  while ((ptr - start - offset) % 4 != 0)
    writeU8(0);
  size_t words = size_t(ptr - start - offset) / 4 - 1;
  start[offset + 2] = char(words >> 8);
  start[offset + 3] = char(words);
}

void RtcpWriter::writeReportBlocks(const ReportBlock* blocks, int blockCount) {
  for (int i = 0; i < blockCount; i++) {
    const ReportBlock& b = blocks[i];
    writeU32(b.ssrc);
    writeU8(uint8_t(std::clamp(b.fractionLost, 0, 255)));
    // Limited before masking, since 0x800000 cut to 24 bits would read back as a negative count. A
    // loss of -1 goes out as 0xFFFFFF.
    int32_t lost = std::clamp(b.cumulativeLost, -0x800000, 0x7fffff);
    uint32_t lost24 = uint32_t(lost) & 0xffffff;
    writeU8(uint8_t(lost24 >> 16));
    writeU16(uint16_t(lost24));
    writeU32(b.highestSequence);
    writeU32(b.jitter);
    writeU32(b.lastSr);
    writeU32(b.delaySinceLastSr);
  }
}

void RtcpWriter::writeSr(uint32_t ssrc, uint64_t ntpTimestamp, uint32_t rtpTimestamp,
                         uint32_t packetCount, uint32_t octetCount, const ReportBlock* blocks,
                         int blockCount) {
  // The header has five bits for the count: 32 would be masked to 0 while 32 blocks still
  // followed.
  PLAT_ASSERT_RAISE(blockCount >= 0 && blockCount <= kMaxReportBlocks);
  int offset = startPacket(uint8_t(blockCount), SR);
  writeU32(ssrc);
  writeU64(ntpTimestamp);
  writeU32(rtpTimestamp);
  writeU32(packetCount);
  writeU32(octetCount);
  writeReportBlocks(blocks, blockCount);
  finishPacket(offset);
}

void RtcpWriter::writeRr(uint32_t ssrc, const ReportBlock* blocks, int blockCount) {
  PLAT_ASSERT_RAISE(blockCount >= 0 && blockCount <= kMaxReportBlocks);
  int offset = startPacket(uint8_t(blockCount), RR);
  writeU32(ssrc);
  writeReportBlocks(blocks, blockCount);
  finishPacket(offset);
}

void RtcpWriter::writeSdes(const SdesChunk* chunks, int chunkCount) {
  if (chunkCount < 0 || chunkCount > kMaxSdesChunks)
    throw plat::Exception("SDES SSRC/CSRC chunk maximum exceeded");
  // All texts are checked before the first byte is written, so a refused call leaves the datagram
  // as it was.
  for (int i = 0; i < chunkCount; i++)
    for (int j = 0; j < chunks[i].itemCount; j++)
      if (chunks[i].items[j].text.size() > 255)
        throw plat::Exception("SDES item data length exceeded");
  int offset = startPacket(uint8_t(chunkCount), SDES);
  for (int i = 0; i < chunkCount; i++) {
    const SdesChunk& c = chunks[i];
    writeU32(c.ssrc);
    for (int j = 0; j < c.itemCount; j++) {
      writeU8(c.items[j].type);
      writeU8(uint8_t(c.items[j].text.size()));
      writeBytes(c.items[j].text.data(), int(c.items[j].text.size()));
    }
    // The end of the items, then zeros to the chunk's next word.
    writeU8(0);
    while ((ptr - start - offset) % 4 != 0)
      writeU8(0);
  }
  finishPacket(offset);
}

// The item and chunk can live on the stack because writeSdes copies their contents out before it
// returns.
void RtcpWriter::writeSdesCname(uint32_t ssrc, std::string_view cname) {
  SdesItem item{kSdesCname, cname};
  SdesChunk chunk{ssrc, &item, 1};
  writeSdes(&chunk, 1);
}

void RtcpWriter::writeBye(uint32_t ssrc, const char* reason) {
  int offset = startPacket(1, BYE);
  writeU32(ssrc);
  // The zeros after the reason are part of the body, not RTCP padding.
  if (reason) writeString8(reason);
  finishPacket(offset);
}

void RtcpWriter::writeResumeAck(uint32_t ssrc, uint16_t pauseId) {
  int offset = startPacket(0, APP);
  writeU32(ssrc);
  writeU32(kRfb6);
  writeU16(pauseId);
  // Fills the word that the 16-bit pause id begins.
  writeU16(0);
  finishPacket(offset);
}

void RtcpWriter::writePauseResume(uint32_t senderSsrc, uint32_t targetSsrc, PauseResumeType type,
                                  uint16_t pauseId, uint32_t pausedSequence) {
  int offset = startPacket(kFmtPauseResume, RTPFB);
  writeU32(senderSsrc);
  // The media source stays zero and the target SSRC follows as its own field; RtcpReader refuses a
  // pause or resume message with anything else here.
  writeU32(0);
  writeU32(targetSsrc);
  // The type sits in the upper four bits, so PAUSED is written as 0x20.
  writeU8(uint8_t(type << 4));
  // Counts the parameter words that follow, so it must agree with the condition on pausedSequence
  // below.
  writeU8(type == PAUSED ? 1 : 0);
  writeU16(pauseId);
  if (type == PAUSED) writeU32(pausedSequence);
  finishPacket(offset);
}

void RtcpWriter::writeNack(uint32_t senderSsrc, uint32_t mediaSsrc, const NackEntry* entries,
                           int entryCount) {
  int offset = startPacket(kFmtNack, RTPFB);
  writeU32(senderSsrc);
  writeU32(mediaSsrc);
  // With no entries the packet is still written, with just the two SSRCs after the header.
  for (int i = 0; i < entryCount; i++) {
    writeU16(entries[i].pid);
    writeU16(entries[i].blp);
  }
  finishPacket(offset);
}

void RtcpWriter::writeFir(uint32_t senderSsrc, const uint32_t* ssrcs, const uint8_t* seqNrs,
                          int count) {
  int offset = startPacket(kFmtFir, PSFB);
  writeU32(senderSsrc);
  writeU32(0);  // media source: unused by FIR
  for (int i = 0; i < count; i++) {
    writeU32(ssrcs[i]);
    writeU8(seqNrs ? seqNrs[i] : 0);
    writeU8(0);
    writeU16(0);
  }
  finishPacket(offset);
}

void RtcpWriter::writeXrReceiverReferenceTime(uint32_t ssrc, uint64_t ntpTimestamp) {
  int offset = startPacket(0, XR);
  writeU32(ssrc);
  writeU8(kXrReceiverReferenceTime);
  writeU8(0);
  // A block's length leaves out its own header word: the 64-bit timestamp is 2 words.
  writeU16(2);
  writeU64(ntpTimestamp);
  finishPacket(offset);
}

void RtcpWriter::writeXrDlrr(uint32_t ssrc, uint32_t receiverSsrc, uint32_t lastRr,
                             uint32_t delaySinceLastRr) {
  int offset = startPacket(0, XR);
  writeU32(ssrc);
  writeU8(kXrDlrr);
  writeU8(0);
  // Three words, one sub-block; RtcpReader refuses a count that is not a multiple of 3.
  writeU16(3);
  writeU32(receiverSsrc);
  writeU32(lastRr);
  writeU32(delaySinceLastRr);
  finishPacket(offset);
}

}  // namespace rtp
