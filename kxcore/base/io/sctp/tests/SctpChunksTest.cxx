// Packet and chunk writers and readers of the datagram transport.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/sctp/Crc32c.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects bytes through chained calls. Each call returns the same object, so a whole chunk can be
// built in one expression, and a trailing .b copies the bytes out before the temporary ends.
struct B {
  Bytes b;
  B& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // High byte first, as on the wire: u16(0x8005) appends 0x80 and then 0x05. u32 builds on this
  // and keeps the same order.
  B& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  B& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  B& zeros(int n) {
    b.insert(b.end(), size_t(n), 0);
    return *this;
  }
  // Sets the chunk length field to the bytes so far (or to len).
  B& len(int n = -1) {
    // Overwrites bytes 2 and 3, so at least the four header bytes must already be there. Bytes
    // appended later are not counted until len() is called again. Passing n lets a case state a
    // length that differs from its real size.
    const int v = n < 0 ? int(b.size()) : n;
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
    return *this;
  }
};

// The 20 fixed bytes shared by INIT and INIT ACK: a 4-byte header, then tag, window, two stream
// counts and the initial TSN, here 1000. The length field stays 0 so that a case can append
// parameters first and call len() last.
B initChunk(uint8_t type, uint32_t tag, uint32_t rwnd, uint16_t out, uint16_t in) {
  B c;
  c.u8(type).u8(0).u16(0).u32(tag).u32(rwnd).u16(out).u16(in).u32(1000);
  return c;
}

TEST(SctpCrc32c, KnownValues) {
  // The check value of CRC-32C and the 32-byte zero vector of RFC 3720.
  EXPECT_EQ(io::crc32c("123456789", 9), 0xE3069283u);
  const Bytes zeros(32, 0);
  EXPECT_EQ(io::crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
  // Both forms agree at every length and alignment, past the lengths where
  // the instruction's form runs lanes side by side (three equal ones from
  // 96 bytes, long ones first from 1560) and for packets of every size.
  Bytes data(3100);
  // The term i >> 9 changes the pattern every 512 bytes. Without it the data would repeat every
  // 256 bytes, and a form that read the wrong block at such a distance could still agree.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(i * 7 + 3 + (i >> 9));
  for (size_t off = 0; off < 8; off++) {
    // Steps by one until past 1560, where the last switch in lane size happens, then by 13 to keep
    // the run short. As 13 is odd, the longer lengths still take every remainder modulo 8.
    for (size_t len = 0; len + off <= data.size(); len += (len < 1600 ? 1 : 13)) {
      ASSERT_EQ(io::crc32cUpdate(0x12345678u, data.data() + off, len),
                io::crc32cUpdatePortable(0x12345678u, data.data() + off, len))
          << off << " " << len;
    }
  }
}

TEST(SctpPacket, ChecksumIsWrittenAndChecked) {
  io::SctpPacketWriter p;
  p.writeCommonHeader(9899, 5000, 0x01020304);
  // The packet is 20 bytes: a 12-byte header and an 8-byte chunk. In the table below, byte 16 is
  // therefore the first byte of the chunk's value, byte 5 lies in the tag (4 to 7) and byte 9 in
  // the checksum (8 to 11).
  io::writeShutdownChunk(p, 77);
  p.finish();
  Bytes bytes(p.bytes(), p.bytes() + p.size());
  EXPECT_EQ(io::checkSctpPacket(bytes.data(), int(bytes.size())), io::SctpPacketCheck::Ok);
  // A zero field counts as "no checksum" and is accepted, so the cases below prove something only
  // if finish() stored a nonzero sum here.
  EXPECT_NE(bytes[8] | bytes[9] | bytes[10] | bytes[11], 0);

  struct Case {
    const char* name;
    int flip;  // byte to corrupt, -1 none
    bool zeroSum;
    io::SctpPacketCheck want;
  } cases[] = {
      {"corrupted chunk byte", 16, false, io::SctpPacketCheck::BadChecksum},
      {"corrupted tag", 5, false, io::SctpPacketCheck::BadChecksum},
      {"corrupted checksum", 9, false, io::SctpPacketCheck::BadChecksum},
      {"no checksum from the peer", -1, true, io::SctpPacketCheck::Ok},
      {"no checksum, corrupted", 16, true, io::SctpPacketCheck::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = bytes;
    // With the field zeroed the sum is not compared at all, which is why the last case expects Ok
    // even though a chunk byte was changed.
    if (c.zeroSum) std::memset(b.data() + 8, 0, 4);
    if (c.flip >= 0) b[size_t(c.flip)] ^= 0x10;
    EXPECT_EQ(io::checkSctpPacket(b.data(), int(b.size())), c.want);
  }
  // Eleven bytes cannot hold the common header, so the answer is NotSctp. Twelve can, but the
  // stored sum covers all 20 bytes and no longer matches.
  EXPECT_EQ(io::checkSctpPacket(bytes.data(), 11), io::SctpPacketCheck::NotSctp);
  EXPECT_EQ(io::checkSctpPacket(bytes.data(), 12), io::SctpPacketCheck::BadChecksum);
}

TEST(SctpPacket, QueuedPayloadGoesOutInPiecesAsIfCopied) {
  // The payloads a packet borrows from the send queue make the same bytes
  // and checksum, whether sent in pieces or read whole, as copied ones.
  struct Case {
    const char* name;
    std::vector<int> payloads;  // DATA chunks in the packet
    int pieces;
  } cases[] = {
      {"one full chunk", {1444}, 2},
      {"odd length, padded", {1001}, 3},
      {"small, copied", {100}, 1},
      {"one borrowed, then a copied one", {600, 500}, 3},
      {"small then borrowed", {40, 1000}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized once and declared before the writers: the borrowing writer keeps pointing into these
    // chunks, so they must neither move nor go away while its pieces are in use.
    std::vector<io::SctpDataChunk> queued(c.payloads.size());
    io::SctpPacketWriter copied, borrowed;
    copied.writeCommonHeader(9899, 5000, 0x01020304);
    borrowed.writeCommonHeader(9899, 5000, 0x01020304);
    for (size_t i = 0; i < c.payloads.size(); i++) {
      io::SctpDataChunk& q = queued[i];
      q.length = uint32_t(c.payloads[i]);
      // Adding i makes the payloads of two chunks differ, so that sending the wrong one, or the
      // two in the wrong order, would show up in the comparison.
      for (uint32_t k = 0; k < q.length; k++)
        q.data[k] = uint8_t(k * 13 + i);
      io::writeDataChunk(copied, false, false, 7 + uint32_t(i), 0, uint16_t(i), q.data,
                         int(q.length));
      io::writeQueuedDataChunk(borrowed, false, false, 7 + uint32_t(i), 0, uint16_t(i), q);
    }
    copied.finish();
    borrowed.finish();
    const Bytes want(copied.bytes(), copied.bytes() + copied.size());
    ASSERT_EQ(borrowed.size(), copied.size());
    io::DgramBuf pieces[3];
    // pieces() has to be asked before bytes() is called on this writer, because bytes() copies the
    // borrowed payload in and leaves a single piece.
    const int n = borrowed.pieces(pieces);
    EXPECT_EQ(n, c.pieces);
    Bytes joined;
    for (int i = 0; i < n; i++)
      joined.insert(joined.end(), pieces[i].data, pieces[i].data + pieces[i].len);
    EXPECT_EQ(joined, want);
    EXPECT_EQ(io::checkSctpPacket(joined.data(), int(joined.size())), io::SctpPacketCheck::Ok);
    // Read whole, the borrowed bytes are copied in: then one piece.
    EXPECT_EQ(Bytes(borrowed.bytes(), borrowed.bytes() + borrowed.size()), want);
    EXPECT_EQ(borrowed.pieces(pieces), 1);
    // A reset packet borrows nothing.
    borrowed.reset(1500);
    borrowed.writeCommonHeader(1, 2, 3);
    EXPECT_EQ(borrowed.pieces(pieces), 1);
    EXPECT_EQ(pieces[0].len, 12);
  }
}

TEST(SctpPacket, ChunkWalkStopsAtLyingLengths) {
  // A step goes to the next multiple of four: a chunk of length 5 at offset 0 puts the next one at
  // 8. Padding may be missing after the last chunk, so 17 bytes holding a length of 17 are fine.
  // Fewer than four bytes left over, as in the last case, cannot be a header and mark the packet
  // malformed.
  struct Case {
    const char* name;
    Bytes chunks;
    int walked;
    bool malformed;
  } cases[] = {
      {"no chunks", {}, 0, false},
      {"two chunks, padded", B().u8(8).u8(0).u16(5).u8(1).u8(0).u8(0).u8(0).u8(11).u8(0).u16(4).b,
       2, false},
      {"last chunk without padding", B().u8(0).u8(3).u16(17).zeros(13).b, 1, false},
      {"length below 4", B().u8(8).u8(0).u16(3).b, 0, true},
      {"length past the packet", B().u8(8).u8(0).u16(40).zeros(4).b, 0, true},
      {"three stray bytes", B().u8(11).u8(0).u16(4).u8(1).u8(2).u8(3).b, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Twelve zero bytes stand for the common header. The walker starts behind them and does not
    // look at the checksum.
    Bytes packet(12, 0);
    packet.insert(packet.end(), c.chunks.begin(), c.chunks.end());
    int n = 0;
    io::SctpChunkWalker w(packet.data(), int(packet.size()));
    for (; !w.done(); w.next())
      n++;
    EXPECT_EQ(n, c.walked);
    // done() becomes true both at a proper end and at a bad length, so malformed() has to be asked
    // after the loop to tell the two apart.
    EXPECT_EQ(w.malformed(), c.malformed);
  }
}

TEST(SctpChunks, InitPadsToItsTarget) {
  // The target is the size of the whole packet, header included. For 1200 the chunk gets 1200 - 12
  // = 1188 bytes, of which 1188 - 20 = 1168 are the PAD parameter. A plain INIT already reaches
  // 32. For 33 the smallest parameter, 4 bytes, takes the packet to 36, and for 37 the padding is
  // rounded up to 8 and the packet ends at 40.
  struct Case {
    int target;
    int chunkLength;
    int padLength;  // 0: none
  } cases[] = {{1200, 1188, 1168}, {32, 20, 0}, {0, 20, 0}, {33, 24, 4}, {36, 24, 4}, {37, 28, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    io::SctpPacketWriter p;
    p.writeCommonHeader(1, 2, 3);
    io::writeInitChunk(p, 0xAABBCCDD, 0x800000, 1, 1, 42, c.target);
    const uint8_t* ch = p.bytes() + 12;
    EXPECT_EQ(ch[2] << 8 | ch[3], c.chunkLength);
    EXPECT_EQ(p.size(), 12 + c.chunkLength);
    if (c.padLength) {
      // The parameters start right after the 20 fixed bytes, so the type is at 20 and the length,
      // which includes its own 4-byte header, at 22.
      EXPECT_EQ(ch[20] << 8 | ch[21], 0x8005);
      EXPECT_EQ(ch[22] << 8 | ch[23], c.padLength);
    }
    io::SctpInitFields f;
    ASSERT_TRUE(io::parseInit(ch, c.chunkLength, &f));
    EXPECT_EQ(f.initiateTag, 0xAABBCCDDu);
    EXPECT_EQ(f.initialTsn, 42u);
  }
  // This writer holds 100 bytes, too few for the target of 1200. The chunk must be refused as a
  // whole, since half an INIT left in the packet would go out with whatever follows.
  io::SctpPacketWriter small(100);
  small.writeCommonHeader(1, 2, 3);
  EXPECT_THROW(io::writeInitChunk(small, 1, 0x800000, 1, 1, 42, 1200), rdr::OutStreamFull);
  EXPECT_EQ(small.size(), 12);  // nothing of the chunk written
}

TEST(SctpChunks, PadChunkFillsToTarget) {
  // The pad's own length is rounded up to a multiple of four, not the position where it ends: from
  // 13 to 20 seven bytes are missing, so 8 are written and the packet ends at 21. A target already
  // reached or passed adds nothing.
  struct Case {
    int written, target, padLength;
  } cases[] = {{100, 100, 0}, {100, 101, 4}, {100, 50, 0}, {12, 1500, 1488}, {13, 20, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    io::SctpPacketWriter p;
    Bytes filler(size_t(c.written), 0);
    p.writeBytes(filler.data(), c.written);
    io::writePadChunk(p, c.target);
    EXPECT_EQ(p.size(), c.written + c.padLength);
    if (c.padLength) {
      EXPECT_EQ(p.bytes()[c.written], 132);
      EXPECT_EQ(p.bytes()[c.written + 2] << 8 | p.bytes()[c.written + 3], c.padLength);
    }
  }
}

TEST(SctpChunks, UnrecognizedChunkErrorLeavesOutWhatDoesNotFit) {
  Bytes unknown(1200, 0x5A);
  // A chunk of type 200 whose length field says 1200, written as 0x04 and 0xB0, so that it agrees
  // with the buffer.
  unknown[0] = 200;
  unknown[2] = 1200 >> 8;
  unknown[3] = 1200 & 0xFF;
  // Quoting the chunk takes 4 bytes of chunk header, 4 of cause header and the 1200 bytes, 1208 in
  // all. With room for 1207 the cause shrinks to its bare header of 4 and is still sent, and no
  // partial copy is written.
  struct Case {
    int room;
    int causeLength;
  } cases[] = {{1207, 4}, {1208, 1204}, {1500 - 12, 1204}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    io::SctpPacketWriter p(12 + c.room);
    p.writeCommonHeader(1, 2, 3);
    io::writeUnrecognizedChunkError(p, unknown.data(), int(unknown.size()));
    const uint8_t* ch = p.bytes() + 12;
    EXPECT_EQ(ch[0], 9);
    EXPECT_EQ(ch[2] << 8 | ch[3], 4 + c.causeLength);
    EXPECT_EQ(ch[4] << 8 | ch[5], 6);
    EXPECT_EQ(ch[6] << 8 | ch[7], c.causeLength);
  }
}

TEST(SctpChunks, InitReaderCases) {
  struct Case {
    const char* name;
    Bytes chunk;
    bool valid;
    uint32_t rwnd;
  } cases[] = {
      {"plain", initChunk(1, 7, 5000, 1, 1).len().b, true, 5000},
      {"outbound streams 2", initChunk(1, 7, 5000, 2, 1).len().b, false, 0},
      {"inbound streams 0", initChunk(1, 7, 5000, 1, 0).len().b, false, 0},
      {"tag 0", initChunk(1, 0, 5000, 1, 1).len().b, false, 0},
      {"a_rwnd 99", initChunk(1, 7, 99, 1, 1).len().b, false, 0},
      {"a_rwnd 100", initChunk(1, 7, 100, 1, 1).len().b, true, 100},
      {"a_rwnd 2^31 clipped", initChunk(1, 7, 0x80000000u, 1, 1).len().b, true, 0x7FFFFFFF},
      {"truncated", initChunk(1, 7, 5000, 1, 1).len(19).b, false, 0},
      {"with a PAD parameter", initChunk(1, 7, 5000, 1, 1).u16(0x8005).u16(8).zeros(4).len().b,
       true, 5000},
      {"parameter past the chunk", initChunk(1, 7, 5000, 1, 1).u16(0x8005).u16(12).zeros(4).len().b,
       false, 0},
      {"parameter length 3", initChunk(1, 7, 5000, 1, 1).u16(0x8005).u16(3).zeros(4).len().b, false,
       0},
      {"four trailing bytes not examined", initChunk(1, 7, 5000, 1, 1).u16(0x8005).u16(0).len().b,
       true, 5000},
      // Lengths of 5 and 6, each padded to 8, the last one's padding left
      // out of the chunk as a standard stack writes it.
      {"parameters walked by padded length",
       initChunk(1, 7, 5000, 1, 1)
           .u16(0x8008)
           .u16(5)
           .u8(0xC1)
           .zeros(3)
           .u16(0x8003)
           .u16(6)
           .u16(1)
           .len()
           .b,
       true, 5000},
      {"parameter after padding runs past the chunk",
       initChunk(1, 7, 5000, 1, 1)
           .u16(0x8008)
           .u16(5)
           .u8(0xC1)
           .zeros(3)
           .u16(0x8003)
           .u16(12)
           .u16(1)
           .len()
           .b,
       false, 0},
  };
  // In the padded cases the first parameter sits at 20 with length 5, so the second starts at 28.
  // With length 6 it ends at 34, exactly the chunk's end; with 12 it would end at 40 and is
  // refused. A walk by unpadded lengths would look at 25, read a length of 0x0080 there and refuse
  // the good chunk too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::SctpInitFields f{};
    // The length comes from the chunk's own field, not from the buffer size: the truncated case
    // holds 20 bytes but claims 19, one short of the fixed part.
    const int length = c.chunk[2] << 8 | c.chunk[3];
    EXPECT_EQ(io::parseInit(c.chunk.data(), length, &f), c.valid);
    if (c.valid) {
      EXPECT_EQ(f.rwnd, c.rwnd);
    }
  }
}

TEST(SctpChunks, InitAckReaderCases) {
  const Bytes cookie(76, 0xC5);
  // Takes the chunk by value, so cookies go onto a copy. The 76-byte cookie is a multiple of four,
  // so two in a row need no padding, and len() comes last to count them.
  auto withCookie = [&](B c, int n) {
    for (int i = 0; i < n; i++) {
      c.u16(7).u16(uint16_t(4 + cookie.size()));
      c.b.insert(c.b.end(), cookie.begin(), cookie.end());
    }
    return c.len().b;
  };
  // The INIT ACK reader wants exactly one cookie. It is looser than the INIT reader on two points:
  // more than one outbound stream is allowed, and a window of 2^31 is kept where an INIT's is
  // clipped to 0x7FFFFFFF.
  struct Case {
    const char* name;
    Bytes chunk;
    bool valid;
  } cases[] = {
      {"one cookie", withCookie(initChunk(2, 7, 5000, 1, 1), 1), true},
      {"no cookie", withCookie(initChunk(2, 7, 5000, 1, 1), 0), false},
      {"two cookies", withCookie(initChunk(2, 7, 5000, 1, 1), 2), false},
      {"a_rwnd 2^31 kept", withCookie(initChunk(2, 7, 0x80000000u, 1, 1), 1), true},
      {"two outbound streams allowed", withCookie(initChunk(2, 7, 5000, 2, 3), 1), true},
      {"outbound 0", withCookie(initChunk(2, 7, 5000, 0, 1), 1), false},
      {"a_rwnd 99", withCookie(initChunk(2, 7, 99, 1, 1), 1), false},
      {"tag 0", withCookie(initChunk(2, 0, 5000, 1, 1), 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::SctpInitFields f{};
    std::vector<uint8_t> got;
    EXPECT_EQ(io::parseInitAck(c.chunk.data(), int(c.chunk.size()), &f, &got), c.valid);
    if (c.valid) {
      EXPECT_EQ(got, cookie);
      // Tied to its row by name: if the row is renamed and this string is not, the check silently
      // stops running.
      if (std::string(c.name) == "a_rwnd 2^31 kept") {
        EXPECT_EQ(f.rwnd, 0x80000000u);
      }
    }
  }
  // Written by our writer, read back.
  io::SctpPacketWriter p;
  // No common header is written, so the chunk starts at byte 0 and p.bytes() can go straight to
  // the reader. Its size is 20 fixed bytes, 4 of parameter header and 76 of cookie, 100 in all.
  io::writeInitAckChunk(p, 9, 0x800000, 1, 1, 77, cookie.data(), int(cookie.size()));
  EXPECT_EQ(p.size(), 100);
  io::SctpInitFields f{};
  std::vector<uint8_t> got;
  ASSERT_TRUE(io::parseInitAck(p.bytes(), 100, &f, &got));
  EXPECT_EQ(got, cookie);
  EXPECT_EQ(f.initialTsn, 77u);
}

// The blocks are offsets from ack with both ends included. A count of -1 writes the true number of
// blocks, and another value makes the header lie. The window is always above 2^31, so every
// accepted case also tests the clipping.
B sack(uint32_t ack, std::initializer_list<std::pair<uint16_t, uint16_t>> blocks, int count = -1) {
  B c;
  c.u8(3)
      .u8(0)
      .u16(0)
      .u32(ack)
      .u32(0x90000000u)
      .u16(uint16_t(count < 0 ? int(blocks.size()) : count))
      .u16(0);
  for (const auto& b : blocks)
    c.u16(b.first).u16(b.second);
  return c.len();
}

TEST(SctpChunks, SackReaderCases) {
  using R = std::vector<std::pair<uint32_t, uint32_t>>;
  // The expected ranges hold absolute TSNs and exclude their end: block {2, 3} after ack 100
  // becomes {102, 104}. The sums wrap at 32 bits, so after 0xFFFFFFFF the same block gives {1, 3}.
  // Blocks must rise without sharing a TSN, so {2, 3} followed by {3, 5} is refused.
  struct Case {
    const char* name;
    Bytes chunk;
    bool valid;
    R ranges;
  } cases[] = {
      {"no gaps", sack(100, {}).b, true, {}},
      {"two gaps", sack(100, {{2, 3}, {5, 5}}).b, true, {{102, 104}, {105, 106}}},
      {"wraps past 2^32", sack(0xFFFFFFFF, {{2, 3}}).b, true, {{1, 3}}},
      {"second starts at the first's end", sack(100, {{2, 3}, {3, 5}}).b, false, {}},
      {"first starts at 0", sack(100, {{0, 3}}).b, false, {}},
      {"start after end", sack(100, {{4, 3}}).b, false, {}},
      {"count beyond the chunk", sack(100, {{2, 3}}, 2).b, false, {}},
      {"duplicates ignored", sack(100, {{2, 3}}).u32(55).u32(56).len().b, true, {{102, 104}}},
      {"truncated header", B().u8(3).u8(0).u16(12).zeros(8).b, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t ack = 0, rwnd = 0;
    io::TsnSpanVector gaps;
    // A stale range put in beforehand: the "no gaps" case passes only if the reader empties the
    // vector before filling it.
    gaps.pushBack({1, 2});
    const int length = c.chunk[2] << 8 | c.chunk[3];
    EXPECT_EQ(io::parseSack(c.chunk.data(), length, &ack, &rwnd, &gaps), c.valid);
    // After a refusal the outputs are not looked at, so these cases promise nothing about their
    // contents.
    if (!c.valid) continue;
    EXPECT_EQ(rwnd, 0x7FFFFFFFu);
    R got;
    for (size_t i = 0; i < gaps.size(); i++)
      got.emplace_back(gaps[i].start, gaps[i].end);
    EXPECT_EQ(got, c.ranges);
  }
}

TEST(SctpChunks, SackRoundTripWritesTheFirstCountRanges) {
  io::TsnSpanVector gaps;
  gaps.pushBack({0xFFFFFFF0u + 3, 0xFFFFFFF0u + 5});
  gaps.pushBack({0xFFFFFFF0u + 9, 0xFFFFFFF0u + 30});  // past 2^32
  gaps.pushBack({0xFFFFFFF0u + 40, 0xFFFFFFF0u + 41});
  io::SctpPacketWriter p;
  // The third range is left out because the count is 2, giving 16 header bytes and two blocks of
  // 4. The second range goes out as offsets 9 and 29, since a block includes its end, and comes
  // back ending at 0x0000000E, past the wrap.
  io::writeSackChunk(p, 0xFFFFFFF0u, 5000, gaps, 2);
  EXPECT_EQ(p.size(), 16 + 8);
  uint32_t ack, rwnd;
  io::TsnSpanVector back;
  ASSERT_TRUE(io::parseSack(p.bytes(), p.size(), &ack, &rwnd, &back));
  EXPECT_EQ(ack, 0xFFFFFFF0u);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].start, gaps[1].start);
  EXPECT_EQ(back[1].end, gaps[1].end);
}

TEST(SctpChunks, DataReaderBoundsThePayload) {
  auto data = [](int payload, uint8_t flags) {
    B c;
    // A 16-byte header whose SSN field is always 9. The 0 expected for flags 7 therefore comes
    // from the reader, which ignores the field when the unordered bit, 4, is set.
    c.u8(0).u8(flags).u16(0).u32(5).u16(0).u16(9).u32(0).zeros(payload);
    return c.len(16 + payload).b;
  };
  // At least one byte of user data and at most 1500 are accepted, so with the header the valid
  // lengths run from 17 to 1516.
  struct Case {
    const char* name;
    Bytes chunk;
    int length;
    bool valid;
    uint16_t ssn;
  } cases[] = {
      {"one byte", data(1, 3), 17, true, 9},
      {"no user data", data(0, 3), 16, false, 0},
      {"1500 bytes", data(1500, 3), 1516, true, 9},
      {"1501 bytes", data(1501, 3), 1517, false, 0},
      {"unordered reports SSN 0", data(4, 7), 20, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::SctpDataFields f{};
    EXPECT_EQ(io::parseDataChunk(c.chunk.data(), c.length, &f), c.valid);
    if (c.valid) {
      EXPECT_EQ(f.payloadLength, c.length - 16);
      EXPECT_EQ(f.ssn, c.ssn);
    }
  }
  io::SctpPacketWriter p;
  const Bytes big(1501, 1);
  EXPECT_THROW(io::writeDataChunk(p, false, false, 1, 0, 0, big.data(), 1501), rdr::OutStreamFull);
}

TEST(SctpChunks, HeartbeatAndShutdownReaders) {
  const uint8_t info[10] = {1, 2, 3, 4, 5, 6, 7, 8, 0x05, 0xDC};
  io::SctpPacketWriter p;
  io::writeHeartbeatChunk(p, info, 10);
  EXPECT_EQ(p.size(), 20);  // 18 and padding
  const uint8_t* got = nullptr;
  int n = 0;
  // Passes 18 rather than the packet's 20, as a chunk's length leaves out its padding: 4 bytes of
  // chunk header, 4 of parameter header and 10 of info.
  ASSERT_TRUE(io::parseHeartbeat(p.bytes(), 18, &got, &n));
  EXPECT_EQ(n, 10);
  EXPECT_EQ(std::memcmp(got, info, 10), 0);
  // The parameter starts at offset 4, so in a 12-byte chunk it may be at most 8 long and a length
  // of 9 is refused. A length below 4 would not cover its own header. Exactly 4 is legal and means
  // empty info, which makes 8 the shortest valid chunk.
  struct Case {
    const char* name;
    Bytes chunk;
    bool valid;
  } cases[] = {
      {"short", B().u8(4).u8(0).u16(7).u16(1).u8(0).b, false},
      {"wrong code", B().u8(4).u8(0).u16(12).u16(2).u16(8).zeros(4).b, false},
      {"parameter past the chunk", B().u8(4).u8(0).u16(12).u16(1).u16(9).zeros(4).b, false},
      {"parameter length 3", B().u8(4).u8(0).u16(12).u16(1).u16(3).zeros(4).b, false},
      {"empty info", B().u8(4).u8(0).u16(8).u16(1).u16(4).b, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int length = c.chunk[2] << 8 | c.chunk[3];
    EXPECT_EQ(io::parseHeartbeat(c.chunk.data(), length, &got, &n), c.valid);
  }
  uint32_t ack = 0;
  const Bytes shutdown = B().u8(7).u8(0).u16(8).u32(1234).b;
  EXPECT_TRUE(io::parseShutdown(shutdown.data(), 8, &ack));
  EXPECT_EQ(ack, 1234u);
  // The same bytes with one fewer announced: the TSN ends at byte 8, so a length of 7 must be
  // refused although the buffer holds it all.
  EXPECT_FALSE(io::parseShutdown(shutdown.data(), 7, &ack));
}

TEST(SctpChunks, ErrorCausesFormatAsText) {
  // The separators are part of the expected text: a known cause follows a bare comma, an unknown
  // one a comma and a space, and the first has nothing before it. In a reason, control and high
  // bytes are escaped and a backslash is doubled. A first cause with a bad length gives an empty
  // string, not null.
  struct Case {
    const char* name;
    Bytes chunk;
    const char* text;
  } cases[] = {
      {"abort reason", B().u8(6).u8(0).u16(0).u16(12).u16(7).u8('b').u8('y').u8('e').len().b,
       "User Initiated Abort - bye"},
      {"known then unknown", B().u8(9).u8(0).u16(0).u16(3).u16(4).u16(99).u16(4).len().b,
       "Stale Cookie Error, <unknown cause 99>"},
      {"two known", B().u8(9).u8(0).u16(0).u16(3).u16(4).u16(4).u16(4).len().b,
       "Stale Cookie Error,Out of Resource"},
      {"unknown first", B().u8(9).u8(0).u16(0).u16(0).u16(4).len().b, "<unknown cause 0>"},
      {"reason made printable",
       B().u8(6).u8(0).u16(0).u16(12).u16(8).u8('a').u8('\n').u8(0xFF).u8('\\').len().b,
       "User Initiated Abort - a\\^J\\M^?\\\\"},
      {"reason up to a zero byte",
       B().u8(6).u8(0).u16(0).u16(12).u16(7).u8('o').u8(0).u8('x').len().b,
       "User Initiated Abort - o"},
      {"cause past the chunk", B().u8(9).u8(0).u16(0).u16(3).u16(40).len().b, ""},
      {"cause length 3", B().u8(9).u8(0).u16(0).u16(3).u16(3).u16(4).u16(4).len().b, ""},
      {"shorter than 8", B().u8(9).u8(0).u16(0).u16(3).len().b, ""},
      {"causes walked by padded length",
       B().u8(6).u8(0).u16(0).u16(12).u16(5).u8('x').zeros(3).u16(4).u16(4).len().b,
       "User Initiated Abort - x,Out of Resource"},
      {"protocol violation says what",
       B().u8(6).u8(0).u16(0).u16(13).u16(7).u8('b').u8('a').u8('d').len().b,
       "Protocol Violation - bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // get() points into a temporary that lives until the end of this statement, so the text must
    // be compared here and not kept in a pointer.
    EXPECT_STREQ(io::formatErrorCauses(c.chunk.data(), int(c.chunk.size())).get(), c.text);
  }
  io::SctpPacketWriter p;
  io::writeAbortChunk(p, "Shutdown timed out");
  // Chunk header and cause header take 8 bytes and the reason 18. The length is given without
  // padding.
  EXPECT_STREQ(io::formatErrorCauses(p.bytes(), 8 + 18).get(),
               "User Initiated Abort - Shutdown timed out");
  io::SctpPacketWriter v;
  io::writeProtocolViolationAbort(v, "Unordered DATA is not supported");
  // 8 bytes of headers and 31 of text make 39, padded to 40. The reader below is again given the
  // unpadded 39.
  EXPECT_EQ(v.size(), 40);
  EXPECT_STREQ(io::formatErrorCauses(v.bytes(), 8 + 31).get(),
               "Protocol Violation - Unordered DATA is not supported");
}

// A datagram from tests/data.
Bytes dataFile(const char* name) {
  const std::string path = std::string(ZEL_TEST_DATA_DIR) + "/" + name;
  Bytes b;
  // A file that cannot be opened yields an empty vector rather than an error, so callers have to
  // check the size.
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
      b.insert(b.end(), buf, buf + n);
    fclose(f);
  }
  return b;
}

// INIT and INIT ACK packets as Debian's libusrsctp sends them: Supported
// Extensions (length 9), Random, Chunk List and HMAC Algorithm (length 6)
// among others, each padded to four bytes.
TEST(SctpChunks, StandardStacksInitAndInitAckAreRead) {
  struct Case {
    const char* file;
    uint8_t type;
    uint32_t tag, rwnd, tsn;
    size_t cookie;  // 0: an INIT
  } cases[] = {
      {"usrsctp_init.bin", io::kSctpInit, 0xE672B357u, 0x20000, 0x163BBEFAu, 0},
      {"usrsctp_init_ack.bin", io::kSctpInitAck, 0xC884C849u, 0x20000, 0x090447B8u, 316},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes packet = dataFile(c.file);
    // Stops here if the file was missing or too short for the 12-byte header and a chunk header,
    // before the walker's results are used.
    ASSERT_GT(packet.size(), 16u);
    EXPECT_EQ(io::checkSctpPacket(packet.data(), int(packet.size())), io::SctpPacketCheck::Ok);
    io::SctpChunkWalker w(packet.data(), int(packet.size()));
    ASSERT_FALSE(w.done());
    ASSERT_EQ(w.type(), c.type);
    const int length = w.chunkLength();
    io::SctpInitFields f{};
    std::vector<uint8_t> cookie;
    // The expected cookie size selects the reader. Both write into the same f, and the INIT reader
    // leaves the cookie empty, which matches the 0 in its row.
    auto parse = [&](const uint8_t* chunk, int n) {
      return c.cookie ? io::parseInitAck(chunk, n, &f, &cookie) : io::parseInit(chunk, n, &f);
    };
    ASSERT_TRUE(parse(w.chunk(), length));
    EXPECT_EQ(f.initiateTag, c.tag);
    EXPECT_EQ(f.rwnd, c.rwnd);
    EXPECT_EQ(f.outStreams, 1);
    EXPECT_EQ(f.inStreams, 1);
    EXPECT_EQ(f.initialTsn, c.tsn);
    // This and the field checks above must come before the loop, whose calls write to f and cookie
    // again.
    EXPECT_EQ(cookie.size(), c.cookie);
    // Cut anywhere, the reader refuses it or reads only what lies inside
    // (a copy of exactly n bytes, so that a read past it is caught).
    for (int n = 0; n < length; n++) {
      SCOPED_TRACE(n);
      const Bytes cut(w.chunk(), w.chunk() + n);
      // Some cuts are legitimately accepted, for instance one that ends between two parameters.
      // What must hold for them is that the 20 fixed bytes were there.
      if (parse(cut.data(), n)) {
        EXPECT_GE(n, 20);
      }
    }
  }
}

TEST(SctpChunks, DataChunkRecordRoundTripsAndRefusesOversized) {
  io::SctpDataChunk c{};
  c.length = 3;
  c.data[0] = 'a', c.data[1] = 'b', c.data[2] = 'c';
  c.tsn = 0xFFFFFFFF;
  c.ssn = 7;
  c.streamId = 0;
  rdr::MemOutStream out;
  io::writeDataChunkRecord(out, c);
  // The record is a 4-byte length, the 3 bytes used rather than the whole data array, and 8 bytes
  // for TSN, SSN and stream id.
  EXPECT_EQ(out.length(), 4u + 3 + 8);
  rdr::MemInStream in(out.data(), int(out.length()));
  io::SctpDataChunk back{};
  io::readDataChunkRecord(in, &back);
  EXPECT_EQ(back.length, 3u);
  EXPECT_EQ(back.tsn, c.tsn);
  EXPECT_EQ(back.ssn, 7);
  EXPECT_EQ(std::memcmp(back.data, "abc", 3), 0);

  // One byte over the limit, with the rest of the record present (1501 + 8 = 1509), so that the
  // refusal comes from the length check and not from running out of input.
  const Bytes big = B().u32(1501).zeros(1509).b;
  rdr::MemInStream bigIn(big.data(), int(big.size()));
  try {
    io::readDataChunkRecord(bigIn, &back);
    FAIL() << "accepted";
  } catch (const plat::ProtocolError& e) {
    EXPECT_STREQ(e.message(), "Protocol error: SctpDataChunk too large");
  }
}

}  // namespace

namespace {

// Every chunk we write, cut at every length short of its own: each reader
// refuses it or reads only what lies inside (the sanitizers watch).
TEST(SctpChunks, EveryTruncationIsRefusedOrReadInside) {
  // The writers are plain function pointers, so the lambdas cannot capture. The minimum for DATA
  // is 16 + 1 because its reader goes by the length passed in. SACK needs 16 + 2 * 4, as its
  // header announces two blocks, and HEARTBEAT its full 18, as the parameter's length is fixed in
  // the bytes.
  struct Case {
    const char* name;
    void (*write)(io::SctpPacketWriter&);
    int minimum;  // the shortest length its reader accepts
  } cases[] = {
      {"DATA",
       [](io::SctpPacketWriter& p) {
         const uint8_t d[40] = {};
         io::writeDataChunk(p, false, false, 1, 0, 0, d, 40);
       },
       17},
      {"INIT", [](io::SctpPacketWriter& p) { io::writeInitChunk(p, 1, 5000, 1, 1, 9, 200); }, 20},
      {"SACK",
       [](io::SctpPacketWriter& p) {
         io::TsnSpanVector g;
         g.pushBack({3, 5});
         g.pushBack({9, 12});
         io::writeSackChunk(p, 1, 5000, g, 2);
       },
       24},
      {"HEARTBEAT",
       [](io::SctpPacketWriter& p) {
         const uint8_t info[10] = {};
         io::writeHeartbeatChunk(p, info, 10);
       },
       18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::SctpPacketWriter p;
    c.write(p);
    // The length field leaves out the padding that p.size() would include, so the longest cut is
    // the true chunk.
    const int full = p.bytes()[2] << 8 | p.bytes()[3];
    // Starts at 0, where the empty vector's data() may be null: a reader has to check the length
    // before it touches a byte.
    for (int len = 0; len <= full; len++) {
      // A copy of exactly len bytes, so that reading past it is caught.
      std::vector<uint8_t> cut(p.bytes(), p.bytes() + len);
      io::SctpDataFields d;
      io::SctpInitFields f;
      uint32_t a, r;
      io::TsnSpanVector g;
      const uint8_t* info;
      int n;
      bool ok = false;
      // Compared through std::string, because == on two char pointers would compare addresses and
      // not text.
      if (c.name == std::string("DATA")) ok = io::parseDataChunk(cut.data(), len, &d);
      if (c.name == std::string("INIT")) ok = io::parseInit(cut.data(), len, &f);
      if (c.name == std::string("SACK")) ok = io::parseSack(cut.data(), len, &a, &r, &g);
      if (c.name == std::string("HEARTBEAT")) ok = io::parseHeartbeat(cut.data(), len, &info, &n);
      // INIT's PAD parameter may be cut where the walk stops looking.
      if (c.name != std::string("INIT")) {
        EXPECT_EQ(ok, len >= c.minimum) << len;
      } else if (len < c.minimum) {
        EXPECT_FALSE(ok) << len;
      }
      // None of these is an error chunk and the text is dropped. The call is there to show that
      // arbitrary bytes of any length are read within their bounds.
      io::formatErrorCauses(cut.data(), len);
    }
  }
}

}  // namespace
