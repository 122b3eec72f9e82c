/*
 * Turns a compound RTCP datagram into records by walking its packets by their length fields. For
 * each packet a bounded cursor is set over the bytes before any padding, and the packet type picks
 * the function that fills the record. Reads past that range and refused contents are thrown as
 * private types and caught in the walk, which then stops with valid still false. Callers must test
 * valid before using the records, since those read before a failure stay in the list.
 */
#include "rtp/RtcpReader.h"

#include <algorithm>

namespace rtp {

namespace {

constexpr uint32_t kRfb6 = 0x52464236;  // "RFB6"

// Raised by Cursor past the readable part; caught in read().
struct ShortPacket {};
// A packet the reader refuses outright.
struct BadPacket {};

// Big-endian reads within one packet's readable part.
class Cursor {
 public:
  Cursor(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}

  size_t left() const { return size_t(end_ - p_); }
  const uint8_t* pos() const { return p_; }
  // Runs before the pointer moves, and compares n with the bytes left instead of adding it to p_,
  // so a huge n cannot form a pointer past the end.
  void need(size_t n) const {
    if (left() < n) throw ShortPacket();
  }
  void skip(size_t n) {
    need(n);
    p_ += n;
  }
  uint8_t u8() {
    need(1);
    return *p_++;
  }
  uint16_t u16() {
    need(2);
    uint16_t v = uint16_t(p_[0] << 8 | p_[1]);
    p_ += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = uint32_t(p_[0]) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | p_[3];
    p_ += 4;
    return v;
  }
  uint64_t u64() {
    // Read in its own statement because the operands of | have no fixed evaluation order; two
    // u32() calls in one expression could swap the halves.
    uint64_t hi = u32();
    return hi << 32 | u32();
  }
  std::string text(size_t n) {
    need(n);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

void readReportBlocks(Cursor& c, int count, RtcpReader::Packet& pkt) {
  for (int i = 0; i < count; i++) {
    RtcpReader::ReportBlock b;
    b.ssrc = c.u32();
    b.fractionLost = c.u8();
    uint32_t lost = uint32_t(c.u8()) << 16;
    lost |= c.u16();
    // Sign-extend the 24-bit count.
    b.cumulativeLost = int32_t(lost << 8) >> 8;
    b.highestSequence = c.u32();
    b.jitter = c.u32();
    b.lastSr = c.u32();
    b.delaySinceLastSr = c.u32();
    pkt.reportBlocks.append(b);
  }
}

void readSdes(Cursor& c, int count, RtcpReader::Packet& pkt) {
  for (int i = 0; i < count; i++) {
    RtcpReader::SdesChunk chunk;
    chunk.ssrc = c.u32();
    const uint8_t* itemsStart = c.pos();
    for (;;) {
      uint8_t type = c.u8();
      if (type == 0) break;
      size_t n = c.u8();
      chunk.items.append(RtcpReader::SdesItem{type, c.text(n)});
    }
    // The count includes the terminating zero: 7 bytes of items and terminator skip 1 more, so the
    // next chunk starts on a word.
    size_t used = size_t(c.pos() - itemsStart);
    c.skip((4 - used % 4) % 4);
    pkt.sdesChunks.append(std::move(chunk));
  }
}

// Lost numbers in serial-number order, equal ones in arrival order. Any
// set that a real receiver names lies within half the number space, where
// that order is the order of the distance from the first id less 32768; a
// stable sort by it stays n log n where inserting one by one would let a
// 64 KiB datagram of entries cost minutes.
void sortNacks(std::vector<uint16_t>& seqs, uint16_t first) {
  // With first 10 the base is 32778, so 65535 gets distance 32757 and 10 gets 32768: the number
  // from before the wrap sorts first.
  const uint16_t base = uint16_t(first - 32768);
  std::stable_sort(seqs.begin(), seqs.end(), [base](uint16_t a, uint16_t b) {
    return uint16_t(a - base) < uint16_t(b - base);
  });
}

void readTransportFeedback(Cursor& c, int fmt, unsigned lengthField, RtcpReader::Packet& pkt) {
  pkt.senderSsrc = c.u32();
  pkt.mediaSsrc = c.u32();
  if (fmt == 1) {
    // Cannot wrap below zero: the two SSRCs just read prove a length field of at least 2.
    const size_t entries = lengthField - 2;
    // Checked before reserving, so the allocation is bounded by bytes that really arrived.
    c.need(entries * 4);
    pkt.nackSequences.reserve(entries * 17);
    uint16_t first = 0;
    for (size_t i = 0; i < entries; i++) {
      uint16_t pid = c.u16();
      uint16_t blp = c.u16();
      if (i == 0) first = pid;
      pkt.nackSequences.push_back(pid);
      // Bit j stands for pid + j + 1: pid 100 with blp 0x0005 adds 101 and 103.
      for (int j = 0; j < 16; j++)
        if (blp & (1u << j)) pkt.nackSequences.push_back(uint16_t(pid + j + 1));
    }
    sortNacks(pkt.nackSequences, first);
  } else if (fmt == 9) {
    if (pkt.mediaSsrc != 0) throw BadPacket();
    pkt.targetSsrc = c.u32();
    pkt.pauseResume = c.u8() >> 4;
    size_t paramWords = c.u8();
    pkt.pauseId = c.u16();
    if (pkt.pauseResume == RtcpReader::PAUSED) {
      // The paused sequence number is itself one of the counted words; with a count of 0 the
      // decrement below would wrap.
      if (paramWords < 1) throw BadPacket();
      pkt.pausedSequence = c.u32();
      paramWords--;
    }
    c.skip(paramWords * 4);
  }
}

void readExtendedReport(Cursor& c, RtcpReader::Packet& pkt) {
  pkt.senderSsrc = c.u32();
  while (c.left() > 0) {
    RtcpReader::XrBlock b;
    b.blockType = c.u8();
    c.skip(1);
    size_t words = c.u16();
    if (b.blockType == 4) {
      if (words != 2) throw BadPacket();
      b.receiverReferenceTime = c.u64();
    } else if (b.blockType == 5) {
      if (words % 3 != 0) throw BadPacket();
      b.dlrrCount = uint32_t(words / 3);
      if (b.dlrrCount > 0) {
        b.dlrrSsrc = c.u32();
        b.lastRr = c.u32();
        b.delaySinceLastRr = c.u32();
        // The first sub-block took three words; skipping the others keeps the next block header
        // aligned.
        c.skip((words - 3) * 4);
      }
    } else {
      c.skip(words * 4);
      // Other block types leave no record, but their length is still checked by the skip.
      continue;
    }
    pkt.xrBlocks.append(b);
  }
}

void readPacket(Cursor& c, unsigned lengthField, RtcpReader::Packet& pkt) {
  uint8_t first = c.u8();
  if ((first & 0xc0) != 0x80) throw BadPacket();
  pkt.packetType = c.u8();
  pkt.count = first & 0x1f;
  c.skip(2);
  switch (pkt.packetType) {
    case 200:
      pkt.senderSsrc = c.u32();
      pkt.ntpTimestamp = c.u64();
      pkt.rtpTimestamp = c.u32();
      pkt.packetCount = c.u32();
      pkt.octetCount = c.u32();
      readReportBlocks(c, pkt.count, pkt);
      break;
    case 201:
      pkt.senderSsrc = c.u32();
      readReportBlocks(c, pkt.count, pkt);
      break;
    case 202:
      readSdes(c, pkt.count, pkt);
      break;
    case 203:
      for (int i = 0; i < pkt.count; i++)
        pkt.byeSsrcs.append(c.u32());
      // The reason is optional: bytes left after the SSRCs are what shows that it is there.
      if (c.left() > 0) {
        size_t n = c.u8();
        pkt.byeReason = c.text(n);
      }
      break;
    case 204:
      pkt.senderSsrc = c.u32();
      pkt.appName = c.u32();
      if (pkt.appName != kRfb6 || pkt.count != 0) throw BadPacket();
      pkt.pauseId = c.u16();
      break;
    case 205:
      readTransportFeedback(c, pkt.count, lengthField, pkt);
      break;
    case 206:
      pkt.senderSsrc = c.u32();
      pkt.mediaSsrc = c.u32();
      if (pkt.count == 4) {
        // Entries of 2 words; an odd word left over reads past the end.
        for (size_t i = 0; i < size_t(lengthField) - 2; i += 2) {
          pkt.firSsrcs.append(c.u32());
          c.skip(4);
        }
      }
      break;
    case 207:
      readExtendedReport(c, pkt);
      break;
    // Unknown types do not spoil the compound; their record holds just the type and count.
    default:
      break;
  }
}

}  // namespace

bool isRtcp(size_t length, const uint8_t* bytes) {
  // An RTP packet with its marker bit set and payload type 66 to 95 has the same second byte, so
  // those payload types cannot be told apart from RTCP here.
  return length >= 4 && bytes[1] >= 194 && bytes[1] <= 223;
}

void RtcpReader::read(size_t length, const uint8_t* bytes) {
  packets.clear();
  valid = false;
  if (length == 0) {
    valid = true;
    return;
  }
  size_t pos = 0;
  while (length - pos >= 4) {
    const uint8_t* p = bytes + pos;
    const unsigned lengthField = unsigned(p[2] << 8 | p[3]);
    // The field counts words less one: 6 means 28 bytes.
    const size_t size = (size_t(lengthField) + 1) * 4;
    if (size > length - pos) return;
    size_t readable = size;
    if (p[0] & 0x20) {
      // With a header alone, the last byte would be part of the length field and not a padding
      // count.
      if (lengthField == 0) return;
      size_t padding = p[size - 1];
      if (padding > size - 4) return;
      readable -= padding;
    }
    packets.append(Packet());
    try {
      Cursor c(p, p + readable);
      readPacket(c, lengthField, packets.back());
    } catch (const ShortPacket&) {
      return;
    } catch (const BadPacket&) {
      return;
    }
    // Steps by the declared size, not by what the cursor consumed, so unread trailing bytes in a
    // packet are passed over.
    pos += size;
    if (pos == length) {
      valid = true;
      return;
    }
  }
}

}  // namespace rtp
