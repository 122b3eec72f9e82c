/*
 * Builds one SCTP packet in a fixed buffer and takes received ones apart. A writer is reset, given
 * the common header and then its chunks, and finished last, since the checksum covers everything
 * written before it. One large payload may stay in the caller's memory, leaving a gap in the
 * buffer that pieces, bytes and finish each account for. On the receiving side the checksum test
 * comes first, then a walker steps through the chunks.
 */
#include "io/sctp/SctpPacketWriter.h"

#include <cstring>

#include "io/sctp/Crc32c.h"
#include "rdr/Exception.h"

namespace io {

SctpPacketWriter::SctpPacketWriter(int size) : rdr::FixedMemOutStream(buffer_, kSctpMaxPacket) {
  reset(size);
}

void SctpPacketWriter::reset(int size) {
  if (size < 1 || size > kSctpMaxPacket) size = kSctpMaxPacket;
  ptr = start;
  end = start + size;
  borrowed_ = nullptr;
}

// Only the pointer is kept, so the data must stay unchanged until the packet is sent or bytes()
// has copied it. A second large payload is copied, as there is room for one borrowed range.
void SctpPacketWriter::writeBorrowed(const void* data, int n) {
  // Small ones cost less to copy than a piece of a send.
  if (borrowed_ || n < 256) {
    writeBytes(data, n);
    return;
  }
  need(n);
  borrowed_ = static_cast<const unsigned char*>(data);
  borrowedAt_ = size();
  borrowedLength_ = n;
  ptr += n;
}

// Fills the gap and forgets the loan, so later calls see one contiguous packet.
const unsigned char* SctpPacketWriter::bytes() const {
  if (borrowed_) {
    std::memcpy(start + borrowedAt_, borrowed_, size_t(borrowedLength_));
    borrowed_ = nullptr;
  }
  return buffer_;
}

// With 28 bytes before a borrowed payload of 1001 and 3 of padding after it, the pieces are 28,
// 1001 and 3 long.
int SctpPacketWriter::pieces(DgramBuf out[3]) const {
  if (!borrowed_) {
    out[0] = {int32_t(size()), buffer_};
    return 1;
  }
  out[0] = {int32_t(borrowedAt_), buffer_};
  out[1] = {int32_t(borrowedLength_), borrowed_};
  const int after = borrowedAt_ + borrowedLength_;
  if (after == size()) return 2;
  out[2] = {int32_t(size() - after), buffer_ + after};
  return 3;
}

void SctpPacketWriter::need(int n) {
  if (n < 0 || spaceAvailable() < n) throw rdr::OutStreamFull();
}

void SctpPacketWriter::writeCommonHeader(uint16_t sourcePort, uint16_t destinationPort,
                                         uint32_t tag) {
  need(kSctpCommonHeader);
  writeU16(sourcePort);
  writeU16(destinationPort);
  writeU32(tag);
  writeU32(0);
}

void SctpPacketWriter::finish() {
  const int n = size();
  if (n < kSctpCommonHeader) return;
  // The checksum is computed with its own field zero, so finishing twice gives the same result.
  std::memset(buffer_ + 8, 0, 4);
  uint32_t c;
  if (!borrowed_) {
    c = crc32c(buffer_, size_t(n));
  } else {
    const int after = borrowedAt_ + borrowedLength_;
    // The running value passes uninverted from piece to piece; only the final one is inverted.
    c = crc32cUpdate(0xFFFFFFFFu, buffer_, size_t(borrowedAt_));
    c = crc32cUpdate(c, borrowed_, size_t(borrowedLength_));
    c = ~crc32cUpdate(c, buffer_ + after, size_t(n - after));
  }
  // Stored least significant byte first, as the checksum's reflected form
  // reads on the wire.
  buffer_[8] = uint8_t(c);
  buffer_[9] = uint8_t(c >> 8);
  buffer_[10] = uint8_t(c >> 16);
  buffer_[11] = uint8_t(c >> 24);
}

SctpPacketCheck checkSctpPacket(const unsigned char* bytes, int length) {
  if (length < kSctpCommonHeader) return SctpPacketCheck::NotSctp;
  const uint32_t stored = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 |
                          uint32_t(bytes[11]) << 24;
  if (stored == 0) return SctpPacketCheck::Ok;
  unsigned char head[kSctpCommonHeader];
  // Zeroing a copy of the header leaves the received packet untouched.
  std::memcpy(head, bytes, sizeof(head));
  std::memset(head + 8, 0, 4);
  const uint32_t c = crc32cUpdate(crc32cUpdate(0xFFFFFFFFu, head, sizeof(head)),
                                  bytes + kSctpCommonHeader, size_t(length - kSctpCommonHeader));
  return ~c == stored ? SctpPacketCheck::Ok : SctpPacketCheck::BadChecksum;
}

SctpChunkWalker::SctpChunkWalker(const unsigned char* packet, int length)
    : packet_(packet), size_(length), offset_(kSctpCommonHeader) {
  load();
}

// A null chunk_ ends the walk; malformed_ tells a bad length from the regular end.
void SctpChunkWalker::load() {
  chunk_ = nullptr;
  if (offset_ >= size_) return;
  if (size_ - offset_ < 4) {
    malformed_ = true;
    return;
  }
  const unsigned char* c = packet_ + offset_;
  const int len = c[2] << 8 | c[3];
  if (len < 4 || len > size_ - offset_) {
    malformed_ = true;
    return;
  }
  chunk_ = c;
  length_ = len;
}

// A 17-byte chunk at offset 12 of a 29-byte packet moves the offset to 32, past the end, which
// load takes as a regular end.
void SctpChunkWalker::next() {
  if (!chunk_) return;
  // Padding to four; a last chunk may end without it.
  offset_ += (length_ + 3) & ~3;
  load();
}

}  // namespace io
