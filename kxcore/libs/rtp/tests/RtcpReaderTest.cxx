// The RTCP compound reader and the RTP header reader on datagrams from
// outside: tables of well-formed, truncated, oversized and lying packets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "PacketBytes.h"
#include "rtp/RtcpReader.h"
#include "rtp/RtcpWriter.h"
#include "rtp/RtpPacketView.h"

namespace {

using rtp::RtcpReader;
using rtp::RtcpWriter;
using rtptest::bytes;

// These two SSRCs also appear as 11223344 and 55667788 in the hex of the tables below; a change
// here has to be made there too.
constexpr uint32_t kOurs = 0x11223344;
constexpr uint32_t kPeer = 0x55667788;

// An RR without blocks, to stand before or after the packet a case is about.
const std::string kRr = "80 c9 00 01 55667788 ";

// valid and packets are independent: a compound may be refused and still leave the records read
// before the fault. check runs after the record count has been asserted, so it may index the
// records it expects; nullptr means there is nothing more to compare.
struct ReadCase {
  const char* name;
  std::string hex;
  bool valid;
  size_t packets;  // records made, also when invalid
  std::function<void(const RtcpReader&)> check;
};

// In each header the first byte holds version 2 in its top bits, then the padding bit 0x20 and a
// five-bit count; the second is the packet type; the last two give the length in 32-bit words less
// one, so 00 01 means 8 bytes. A record is added once length and padding fit the datagram, before
// version and body are judged: version 1 leaves one record, a length past the end none.
const ReadCase kReads[] = {
    {"empty datagram", "", true, 0, nullptr},
    {"one byte", "80", false, 0, nullptr},
    {"three bytes", "80 c9 00", false, 0, nullptr},
    {"RR ending at the datagram's end", kRr, true, 1,
     [](const RtcpReader& r) {
       EXPECT_EQ(r.packets[0].packetType, 201);
       EXPECT_EQ(r.packets[0].count, 0);
       EXPECT_EQ(r.packets[0].senderSsrc, kPeer);
       EXPECT_EQ(r.packets[0].pauseResume, RtcpReader::kNone);
     }},
    {"RR and 3 stray bytes", kRr + "00 00 00", false, 1, nullptr},
    {"RR and 4 stray zero bytes", kRr + "00 00 00 00", false, 2, nullptr},
    {"length pointing past the datagram", "80 c9 00 02 55667788", false, 0, nullptr},
    {"second packet's length past the datagram", kRr + "80 c9 00 05 55667788", false, 1, nullptr},
    {"version 1", "40 c9 00 01 55667788", false, 1, nullptr},
    {"version 3 after a good RR", kRr + "c0 c9 00 01 55667788", false, 2, nullptr},
    {"words beyond what the type reads are ignored", "80 c9 00 02 55667788 01020304", true, 1,
     nullptr},
    {"SR cut short by its length", "80 c8 00 01 55667788", false, 1, nullptr},
    {"RR counting two blocks holding one",
     "82 c9 00 07 55667788 11223344 00 000001 00000002 00000003 00000004 00000005", false, 1,
     nullptr},
    {"SR with a block of negative cumulative loss",
     "81 c8 00 0c 55667788 01020304 05060708 0000abcd 00000010 00000200"
     " 11223344 40 fffffe 00010005 00000020 12345678 00010000",
     true, 1,
     [](const RtcpReader& r) {
       const auto& p = r.packets[0];
       EXPECT_EQ(p.ntpTimestamp, 0x0102030405060708u);
       EXPECT_EQ(p.rtpTimestamp, 0xabcdu);
       EXPECT_EQ(p.packetCount, 16u);
       EXPECT_EQ(p.octetCount, 512u);
       ASSERT_EQ(p.reportBlocks.size(), 1u);
       EXPECT_EQ(p.reportBlocks[0].ssrc, kOurs);
       EXPECT_EQ(p.reportBlocks[0].fractionLost, 0x40);
       // The loss is a signed 24-bit field: fffffe is extended to -2, as duplicates can make more
       // packets arrive than were expected.
       EXPECT_EQ(p.reportBlocks[0].cumulativeLost, -2);
       EXPECT_EQ(p.reportBlocks[0].highestSequence, 0x10005u);
       EXPECT_EQ(p.reportBlocks[0].jitter, 0x20u);
       EXPECT_EQ(p.reportBlocks[0].lastSr, 0x12345678u);
       EXPECT_EQ(p.reportBlocks[0].delaySinceLastSr, 0x10000u);
     }},
    // Padding counts itself: 4 bytes go, the SSRC stays readable.
    {"padded RR losing 4 bytes", "a0 c9 00 03 55667788 00000000 00000004", true, 1,
     [](const RtcpReader& r) { EXPECT_EQ(r.packets[0].senderSsrc, kPeer); }},
    // Only the header is readable: the SSRC of the RR is then past the end.
    {"padding reaching into the SSRC", "a0 c9 00 02 55667788 00000008", false, 1, nullptr},
    {"padding beyond the packet less its header", "a0 c9 00 02 55667788 00000009", false, 0,
     nullptr},
    {"padding bit with length 0", "a0 c9 00 00", false, 0, nullptr},
    {"SDES chunks with items and alignment",
     "82 ca 00 08 11223344 01 05 'cname' 06 03 'zel' 00 00 00 00 55667788 06 03 'zel' 00 00 00",
     true, 1,
     [](const RtcpReader& r) {
       const auto& c = r.packets[0].sdesChunks;
       ASSERT_EQ(c.size(), 2u);
       EXPECT_EQ(c[0].ssrc, kOurs);
       // The items take 7 + 5 = 12 bytes and end on a word boundary, yet the list still needs a
       // zero to end it, so a whole word of zeros follows. In the second chunk 5 bytes are filled
       // up with 3.
       ASSERT_EQ(c[0].items.size(), 2u);
       EXPECT_EQ(c[0].items[0].type, 1);
       EXPECT_EQ(c[0].items[0].text, "cname");
       EXPECT_EQ(c[0].items[1].type, 6);
       EXPECT_EQ(c[0].items[1].text, "zel");
       EXPECT_EQ(c[1].ssrc, kPeer);
       ASSERT_EQ(c[1].items.size(), 1u);
     }},
    {"SDES item without its end", "81 ca 00 02 11223344 01 02 'ab'", false, 1, nullptr},
    {"SDES item longer than the packet", "81 ca 00 02 11223344 01 09 'ab'", false, 1, nullptr},
    {"BYE without reason", "81 cb 00 01 11223344", true, 1,
     [](const RtcpReader& r) {
       ASSERT_EQ(r.packets[0].byeSsrcs.size(), 1u);
       EXPECT_EQ(r.packets[0].byeSsrcs[0], kOurs);
       EXPECT_FALSE(r.packets[0].byeReason);
     }},
    {"BYE of two SSRCs with a reason", "82 cb 00 06 11223344 55667788 0c 'Changed SSRC' 000000",
     true, 1,
     [](const RtcpReader& r) {
       ASSERT_EQ(r.packets[0].byeSsrcs.size(), 2u);
       EXPECT_EQ(r.packets[0].byeSsrcs[1], kPeer);
       ASSERT_TRUE(r.packets[0].byeReason);
       EXPECT_EQ(*r.packets[0].byeReason, "Changed SSRC");
     }},
    {"BYE reason of 10 with 7 bytes left", "81 cb 00 03 11223344 0a 'abcde' 00 00", false, 1,
     nullptr},
    // A length field one word short cuts the reason.
    {"BYE Changed SSRC with length field 4", "81 cb 00 04 11223344 0c 'Changed SSRC' 000000", false,
     1, nullptr},
    {"BYE counting more SSRCs than it holds", "83 cb 00 02 11223344 55667788", false, 1, nullptr},
    {"RESUME-ACK", "80 cc 00 03 11223344 'RFB6' 0107 0000", true, 1,
     [](const RtcpReader& r) {
       // The four ASCII characters RFB6 read as a big-endian number. Another name, or the right
       // name with subtype 1, is refused in the cases below.
       EXPECT_EQ(r.packets[0].appName, 0x52464236u);
       EXPECT_EQ(r.packets[0].pauseId, 0x0107);
       EXPECT_EQ(r.packets[0].senderSsrc, kOurs);
     }},
    {"application packet of another name after an RR",
     kRr + "80 cc 00 03 11223344 'RFB5' 0107 0000", false, 2, nullptr},
    {"RFB6 with subtype 1 after an RR", kRr + "81 cc 00 03 11223344 'RFB6' 0107 0000", false, 2,
     nullptr},
    {"NACK 100 with bits 0 and 2", "81 cd 00 03 11223344 55667788 0064 0005", true, 1,
     [](const RtcpReader& r) {
       // Each entry is a first lost number and a 16-bit mask in which bit n stands for that number
       // plus n + 1: 100 with mask 5 gives 100, 101 and 103.
       EXPECT_EQ(r.packets[0].nackSequences, (std::vector<uint16_t>{100, 101, 103}));
       EXPECT_EQ(r.packets[0].mediaSsrc, kPeer);
     }},
    {"NACK across the wrap", "81 cd 00 03 11223344 55667788 ffff 0001", true, 1,
     [](const RtcpReader& r) {
       EXPECT_EQ(r.packets[0].nackSequences, (std::vector<uint16_t>{65535, 0}));
     }},
    {"NACK entries out of order and repeated",
     "81 cd 00 05 11223344 55667788 000a 0000 0005 0001 0004 0001", true, 1,
     [](const RtcpReader& r) {
       // The entries expand to 10, then 5 and 6, then 4 and 5. The result is sorted, and the 5
       // named twice is kept twice.
       EXPECT_EQ(r.packets[0].nackSequences, (std::vector<uint16_t>{4, 5, 5, 6, 10}));
     }},
    {"NACK ordered by serial number across the wrap",
     "81 cd 00 04 11223344 55667788 0002 0000 fffe 0000", true, 1,
     [](const RtcpReader& r) {
       // 65534 lies 4 before 2 on the 16-bit circle, so it comes first although its value is
       // greater.
       EXPECT_EQ(r.packets[0].nackSequences, (std::vector<uint16_t>{65534, 2}));
     }},
    {"NACK whose entries reach into its padding", "a1 cd 00 03 11223344 55667788 0064 0004", false,
     1, nullptr},
    {"PAUSE", "89 cd 00 04 55667788 00000000 11223344 00 00 0007", true, 1,
     [](const RtcpReader& r) {
       EXPECT_EQ(r.packets[0].pauseResume, RtcpReader::PAUSE);
       EXPECT_EQ(r.packets[0].targetSsrc, kOurs);
       EXPECT_EQ(r.packets[0].pauseId, 7);
     }},
    {"PAUSED with two parameter words",
     "89 cd 00 06 55667788 00000000 55667788 20 02 0009"
     " 00010063 ffffffff",
     true, 1,
     [](const RtcpReader& r) {
       // The pause type is in the upper four bits of its byte: 0x20 reads as 2 here, and 0x70 as 7
       // in a case below.
       EXPECT_EQ(r.packets[0].pauseResume, RtcpReader::PAUSED);
       EXPECT_EQ(r.packets[0].pausedSequence, 0x10063u);
     }},
    {"PAUSED without its parameter", "89 cd 00 04 55667788 00000000 55667788 20 00 0009", false, 1,
     nullptr},
    {"pause message with a media SSRC", "89 cd 00 04 55667788 00000001 11223344 00 00 0007", false,
     1, nullptr},
    {"pause message with parameters past its end",
     "89 cd 00 04 55667788 00000000 11223344 10 03 0007", false, 1, nullptr},
    {"unknown pause type kept as read", "89 cd 00 04 55667788 00000000 11223344 70 00 0007", true,
     1, [](const RtcpReader& r) { EXPECT_EQ(r.packets[0].pauseResume, 7); }},
    {"other transport feedback read no further", "8f cd 00 03 55667788 00000000 ffffffff", true, 1,
     [](const RtcpReader& r) { EXPECT_EQ(r.packets[0].count, 15); }},
    {"FIR of two entries", "84 ce 00 06 11223344 00000000 55667788 03 000000 01020304 fa 000000",
     true, 1,
     [](const RtcpReader& r) {
       // The number of entries comes from the length, at 8 bytes each, and not from the count
       // field, which holds the feedback format 4.
       ASSERT_EQ(r.packets[0].firSsrcs.size(), 2u);
       EXPECT_EQ(r.packets[0].firSsrcs[0], kPeer);
       EXPECT_EQ(r.packets[0].firSsrcs[1], 0x01020304u);
     }},
    {"FIR with an odd word left", "84 ce 00 03 11223344 00000000 55667788", false, 1, nullptr},
    {"XR receiver reference time", "80 cf 00 04 55667788 04 00 0002 01020304 05060708", true, 1,
     [](const RtcpReader& r) {
       ASSERT_EQ(r.packets[0].xrBlocks.size(), 1u);
       EXPECT_EQ(r.packets[0].xrBlocks[0].blockType, 4);
       EXPECT_EQ(r.packets[0].xrBlocks[0].receiverReferenceTime, 0x0102030405060708u);
     }},
    {"XR receiver reference time of length 3",
     "80 cf 00 05 55667788 04 00 0003 01020304 05060708 00000000", false, 1, nullptr},
    {"XR DLRR of two sub-blocks keeps the first",
     "80 cf 00 08 55667788 05 00 0006 11223344 00000001 00000002 99999999 00000003 00000004", true,
     1,
     [](const RtcpReader& r) {
       ASSERT_EQ(r.packets[0].xrBlocks.size(), 1u);
       const auto& b = r.packets[0].xrBlocks[0];
       EXPECT_EQ(b.blockType, 5);
       // Six words at three to a sub-block make 2. Both are counted, but just the first one's
       // fields are kept.
       EXPECT_EQ(b.dlrrCount, 2u);
       EXPECT_EQ(b.dlrrSsrc, kOurs);
       EXPECT_EQ(b.lastRr, 1u);
       EXPECT_EQ(b.delaySinceLastRr, 2u);
     }},
    {"XR DLRR of length 4", "80 cf 00 06 55667788 05 00 0004 11223344 00000001 00000002 00000000",
     false, 1, nullptr},
    {"XR empty DLRR and an unknown block skipped",
     "80 cf 00 04 55667788 05 00 0000 07 00 0001 abcdef01", true, 1,
     [](const RtcpReader& r) {
       // The empty DLRR still leaves a block record, while the unknown type 7 is passed over by
       // its length and leaves none.
       ASSERT_EQ(r.packets[0].xrBlocks.size(), 1u);
       EXPECT_EQ(r.packets[0].xrBlocks[0].dlrrCount, 0u);
     }},
    {"XR block longer than the packet", "80 cf 00 02 55667788 07 00 0004", false, 1, nullptr},
    {"unhandled type 195 inside a compound", kRr + "80 c3 00 01 00000000 " + kRr, true, 3,
     [](const RtcpReader& r) { EXPECT_EQ(r.packets[1].packetType, 195); }},
};

TEST(RtcpReader, CompoundsTable) {
  // One reader serves all rows, so each read() must drop the records of the one before; leftovers
  // would break the count.
  RtcpReader r;
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = bytes(c.hex);
    r.read(d.size(), d.data());
    EXPECT_EQ(r.valid, c.valid);
    ASSERT_EQ(r.packets.size(), c.packets);
    if (c.check) c.check(r);
  }
}

// What the writer writes the reader reads back, one packet after another in
// one datagram, and every prefix of it is valid exactly at a packet's end.
TEST(RtcpReader, WrittenCompoundReadsBackAndEveryCutIsRefused) {
  uint8_t buf[1500];
  RtcpWriter w(buf, sizeof(buf));
  std::vector<size_t> ends;
  // The last two fields are fraction lost 12 and cumulative loss -3; the negative value checks
  // that the sign survives both the writer and the reader.
  RtcpWriter::ReportBlock block{kPeer, 0x10005, 0x20, 0x12345678, 0x10000, 12, -3};
  w.writeSr(kOurs, 0x0102030405060708, 90000, 5, 600, &block, 1);
  // The length after each packet is the offset of its end, and ends collects these for two uses:
  // the expected number of records and the cuts that must be valid.
  ends.push_back(w.length());
  w.writeSdesCname(kOurs, "zel@host");
  ends.push_back(w.length());
  w.writePauseResume(kOurs, kOurs, RtcpWriter::PAUSED, 4, 0x10063);
  ends.push_back(w.length());
  w.writeXrDlrr(kOurs, kPeer, 7, 8);
  ends.push_back(w.length());
  RtcpWriter::NackEntry nack{100, 5};
  w.writeNack(kOurs, kPeer, &nack, 1);
  ends.push_back(w.length());
  uint32_t fir = kPeer;
  w.writeFir(kOurs, &fir, nullptr, 1);
  ends.push_back(w.length());
  w.writeBye(kOurs, "Collision detected");
  ends.push_back(w.length());
  w.writeResumeAck(kOurs, 9);
  ends.push_back(w.length());
  w.writeXrReceiverReferenceTime(kOurs, 42);
  ends.push_back(w.length());

  RtcpReader r;
  r.read(w.length(), buf);
  ASSERT_TRUE(r.valid);
  ASSERT_EQ(r.packets.size(), ends.size());
  const auto& sr = r.packets[0];
  EXPECT_EQ(sr.packetType, 200);
  EXPECT_EQ(sr.senderSsrc, kOurs);
  EXPECT_EQ(sr.rtpTimestamp, 90000u);
  ASSERT_EQ(sr.reportBlocks.size(), 1u);
  EXPECT_EQ(sr.reportBlocks[0].cumulativeLost, -3);
  EXPECT_EQ(sr.reportBlocks[0].fractionLost, 12);
  EXPECT_EQ(r.packets[1].sdesChunks[0].items[0].text, "zel@host");
  EXPECT_EQ(r.packets[2].pausedSequence, 0x10063u);
  EXPECT_EQ(r.packets[3].xrBlocks[0].dlrrSsrc, kPeer);
  EXPECT_EQ(r.packets[4].nackSequences, (std::vector<uint16_t>{100, 101, 103}));
  EXPECT_EQ(r.packets[5].firSsrcs[0], kPeer);
  EXPECT_EQ(*r.packets[6].byeReason, "Collision detected");
  EXPECT_EQ(r.packets[7].pauseId, 9);
  EXPECT_EQ(r.packets[8].xrBlocks[0].receiverReferenceTime, 42u);
  // Eight packets of small records: all inline.
  EXPECT_TRUE(r.packets[1].sdesChunks.usesInlineStorage());

  for (size_t cut = 0; cut < w.length(); cut++) {
    SCOPED_TRACE(cut);
    r.read(cut, buf);
    // Zero counts as an end, since an empty datagram reads as a valid compound without packets. A
    // cut elsewhere leaves a last packet that is short of its length field or a stray part of a
    // header.
    const bool atEnd = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(r.valid, atEnd);
  }
}

// The largest compound that must read without the heap: 8 packets, each
// at the inline room of its lists.
TEST(RtcpReader, CompoundAtInlineRoomStaysInline) {
  uint8_t buf[1500];
  RtcpWriter w(buf, sizeof(buf));
  RtcpWriter::ReportBlock blocks[2] = {{kPeer, 1, 2, 3, 4, 5, 6}, {kOurs, 1, 2, 3, 4, 5, 6}};
  RtcpWriter::SdesItem items[4] = {{1, "cname"}, {2, "name"}, {6, "tool"}, {8, "priv"}};
  RtcpWriter::SdesChunk chunks[4] = {{1, items, 4}, {2, items, 4}, {3, items, 4}, {4, items, 4}};
  uint32_t firs[2] = {kOurs, kPeer};
  w.writeSr(kOurs, 1, 2, 3, 4, blocks, 2);
  w.writeRr(kOurs, blocks, 2);
  w.writeSdes(chunks, 4);
  w.writeFir(kPeer, firs, nullptr, 2);
  w.writeXrReceiverReferenceTime(kPeer, 7);
  w.writeXrDlrr(kPeer, kOurs, 8, 9);
  w.writeResumeAck(kPeer, 1);
  // Written out by hand so that it names four SSRCs: 0x84 is version 2 with a count of 4, and the
  // length 4 covers the four words after the header.
  const uint8_t bye[] = {0x84, 0xcb, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
  w.writeBytes(bye, sizeof(bye));
  RtcpReader r;
  r.read(w.length(), buf);
  ASSERT_TRUE(r.valid);
  ASSERT_EQ(r.packets.size(), 8u);
  EXPECT_TRUE(r.packets.usesInlineStorage());
  for (const auto& p : r.packets) {
    SCOPED_TRACE(int(p.packetType));
    EXPECT_TRUE(p.reportBlocks.usesInlineStorage());
    EXPECT_TRUE(p.xrBlocks.usesInlineStorage());
    EXPECT_TRUE(p.byeSsrcs.usesInlineStorage());
    EXPECT_TRUE(p.firSsrcs.usesInlineStorage());
    EXPECT_TRUE(p.sdesChunks.usesInlineStorage());
    for (const auto& c : p.sdesChunks)
      EXPECT_TRUE(c.items.usesInlineStorage());
  }
  EXPECT_EQ(r.packets[2].sdesChunks.size(), 4u);
  EXPECT_EQ(r.packets[7].byeSsrcs.size(), 4u);
}

// Every value of the first packet's length field over a real compound:
// whatever the lie, the reader stays inside the datagram (the sanitizers
// watch) and refuses a length past its end.
TEST(RtcpReader, LyingLengthFieldsStayInside) {
  uint8_t buf[1500];
  RtcpWriter w(buf, sizeof(buf));
  w.writeSr(kOurs, 1, 2, 3, 4);
  w.writeSdesCname(kOurs, "abc");
  w.writeBye(kOurs, "Changed SSRC");
  const size_t n = w.length();
  RtcpReader r;
  for (uint32_t len = 0; len <= 0xffff; len++) {
    // A fresh vector of exactly n bytes for each length lets a sanitizer see a read one byte past
    // the end, which inside the 1500-byte buffer would go unnoticed.
    std::vector<uint8_t> d(buf, buf + n);
    d[2] = uint8_t(len >> 8);
    d[3] = uint8_t(len);
    r.read(d.size(), d.data());
    // The field holds words less one, so the packet claims (len + 1) * 4 bytes. For other false
    // lengths the result is left open, because it depends on how the bytes behind them read as
    // headers.
    if ((len + 1) * 4 > n) {
      ASSERT_FALSE(r.valid) << len;
    }
    // 6 is the true length: an SR without report blocks is 7 words, 28 bytes.
    if (len == 6) {
      ASSERT_TRUE(r.valid);
    }
  }
}

// A datagram as large as UDP allows, all NACK entries of 16 lost numbers
// each, descending: well over 200000 numbers to order. One by one
// insertion into a vector moves tens of gigabytes; the reader takes
// a fraction of a second.
TEST(RtcpReader, HugeNackListIsOrderedQuickly) {
  // 65507 is the largest UDP payload over IPv4, 65535 less 20 and 8 bytes of headers. The packet's
  // header and two SSRCs take 12, which leaves room for 16373 entries of 4 bytes.
  const size_t entries = (65507 - 12) / 4;
  std::vector<uint8_t> d = bytes("81 cd 00 00 11223344 55667788");
  // Entries plus the two SSRC words are the words after the first one, 16375 here, which fits the
  // 16-bit field.
  d[2] = uint8_t((entries + 2) >> 8);
  d[3] = uint8_t(entries + 2);
  for (size_t i = 0; i < entries; i++) {
    // The numbers run from 30000 down to 13628 and, with their masks, up to 30016. None wraps and
    // the span is below 32768, so the plain comparison further down agrees with serial order.
    const uint16_t pid = uint16_t(30000 - i);
    d.insert(d.end(), {uint8_t(pid >> 8), uint8_t(pid), 0xff, 0xff});
  }
  RtcpReader r;
  const auto start = std::chrono::steady_clock::now();
  r.read(d.size(), d.data());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.valid);
  const auto& seqs = r.packets[0].nackSequences;
  // Each entry stands for its own number and 16 more, 278341 in all. Neighbouring entries overlap
  // almost entirely, so this also shows that repeats are kept.
  ASSERT_EQ(seqs.size(), entries * 17);
  for (size_t i = 1; i < seqs.size(); i++)
    ASSERT_TRUE(seqs[i - 1] <= seqs[i]) << i;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 5);
}

TEST(RtcpReader, IsRtcpBySecondByte) {
  struct Case {
    const char* hex;
    bool rtcp;
  };
  // The second byte decides: 0xc2 to 0xdf, 194 to 223, is RTCP. The rows test both ends and their
  // neighbours 0xc1 and 0xe0, and 0x60 is RTP payload type 96 without the marker.
  const Case cases[] =
      {
          {"80 c8 00 06", true},  {"80 c2 00 00", true},  {"80 df 00 00", true},
          {"80 c1 00 00", false}, {"80 e0 00 00", false}, {"80 60 12 34", false},
          {"80 c8 00", false},  // too short to be either
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> d = bytes(c.hex);
    EXPECT_EQ(rtp::isRtcp(d.size(), d.data()), c.rtcp);
  }
}

struct RtpCase {
  const char* name;
  std::vector<uint8_t> packet;
  bool valid;
  size_t csrcLength;
  size_t extensionLength;
  size_t payloadOffset;
  size_t payloadLength;
};

std::vector<uint8_t> rtpPacket(const std::string& hex, size_t payloadBytes) {
  std::vector<uint8_t> p = bytes(hex);
  // The filler 0x5a is not zero, and as a padding count it would be 90, so padded packets get
  // their real count from withLastByte.
  p.resize(p.size() + payloadBytes, 0x5a);
  return p;
}

std::vector<uint8_t> withLastByte(std::vector<uint8_t> p, uint8_t last) {
  p.back() = last;
  return p;
}

// The limits come in pairs: 12 + 1488 = 1500 bytes pass and one more fails; padding of 4 in a
// 4-byte payload leaves 0 and is valid, while 5 is refused. The payload starts after 12 bytes, 4
// for each CSRC and, with the extension bit, 4 plus the extension's words: one word gives 12 + 4 +
// 4 = 20.
const RtpCase kRtp[] = {
    {"header alone", rtpPacket("80 60 0001 00000002 11223344", 0), true, 0, 0, 12, 0},
    {"1500 bytes", rtpPacket("80 e0 0001 00000002 11223344", 1488), true, 0, 0, 12, 1488},
    {"1501 bytes", rtpPacket("80 e0 0001 00000002 11223344", 1489), false, 0, 0, 0, 0},
    {"11 bytes", bytes("80 60 0001 00000002 112233"), false, 0, 0, 0, 0},
    {"SSRC 0", rtpPacket("80 60 0001 00000002 00000000", 4), false, 0, 0, 0, 0},
    {"first byte 0x40", rtpPacket("40 60 0001 00000002 11223344", 4), false, 0, 0, 0, 0},
    {"first byte 0xc0", rtpPacket("c0 60 0001 00000002 11223344", 4), false, 0, 0, 0, 0},
    {"two CSRCs", rtpPacket("82 60 0001 00000002 11223344 01010101 02020202", 3), true, 8, 0, 20,
     3},
    {"15 CSRCs in 60 bytes", rtpPacket("8f 60 0001 00000002 11223344", 48), false, 0, 0, 0, 0},
    {"extension of one word", rtpPacket("90 60 0001 00000002 11223344 bede 0001 01020304", 5), true,
     0, 4, 20, 5},
    {"extension header cut", bytes("90 60 0001 00000002 11223344 bede"), false, 0, 0, 0, 0},
    {"extension longer than the packet",
     rtpPacket("90 60 0001 00000002 11223344 bede 0002 01020304", 3), false, 0, 0, 0, 0},
    {"CSRC and extension", rtpPacket("91 60 0001 00000002 11223344 01010101 bede 0000", 2), true, 4,
     0, 20, 2},
    {"padding of 3", withLastByte(rtpPacket("a0 60 0001 00000002 11223344", 10), 3), true, 0, 0, 12,
     7},
    {"padding of the whole payload", withLastByte(rtpPacket("a0 60 0001 00000002 11223344", 4), 4),
     true, 0, 0, 12, 0},
    {"padding beyond the payload", withLastByte(rtpPacket("a0 60 0001 00000002 11223344", 4), 5),
     false, 0, 0, 0, 0},
    {"padding bit with nothing after the header", bytes("a0 60 0001 00000002 11223344"), false, 0,
     0, 0, 0},
    {"padding bit after an extension with no byte left",
     bytes("b0 60 0001 00000002 11223344 bede 0000"), false, 0, 0, 0, 0},
};

TEST(RtpPacketView, HeadersTable) {
  for (const auto& c : kRtp) {
    SCOPED_TRACE(c.name);
    rtp::RtpPacketView v;
    EXPECT_EQ(rtp::readRtpHeader(c.packet.size(), c.packet.data(), v), c.valid);
    EXPECT_EQ(v.valid, c.valid);
    if (!c.valid) continue;
    // These three are fixed for the whole table, so a new valid row needs sequence 1, timestamp 2
    // and kOurs in its header.
    EXPECT_EQ(v.sequence, 1);
    EXPECT_EQ(v.timestamp, 2u);
    EXPECT_EQ(v.ssrc, kOurs);
    EXPECT_EQ(v.csrcLength, c.csrcLength);
    EXPECT_EQ(v.extensionLength, c.extensionLength);
    // The addresses are compared: the view points into the caller's packet and holds no copy, so
    // it lasts as long as that buffer.
    EXPECT_EQ(v.payload, c.packet.data() + c.payloadOffset);
    EXPECT_EQ(v.payloadLength, c.payloadLength);
  }
}

TEST(RtpPacketView, MarkerAndPayloadType) {
  std::vector<uint8_t> p = rtpPacket("80 e1 fffe 89abcdef 11223344", 1);
  rtp::RtpPacketView v;
  ASSERT_TRUE(rtp::readRtpHeader(p.size(), p.data(), v));
  // The byte 0xe1 is the marker bit 0x80 plus 97 in the low seven bits; 0x60 below leaves the
  // marker clear with 96.
  EXPECT_EQ(v.marker, 1);
  EXPECT_EQ(v.payloadType, 97);
  EXPECT_EQ(v.sequence, 0xfffe);
  EXPECT_EQ(v.timestamp, 0x89abcdefu);
  p[1] = 0x60;
  ASSERT_TRUE(rtp::readRtpHeader(p.size(), p.data(), v));
  EXPECT_EQ(v.marker, 0);
  EXPECT_EQ(v.payloadType, 96);
}

// Every prefix of a packet with CSRCs, extension and padding: read without
// leaving the prefix, valid only where the parts fit.
TEST(RtpPacketView, EveryCutStaysInside) {
  std::vector<uint8_t> full =
      withLastByte(rtpPacket("b1 60 0001 00000002 11223344 01010101 bede 0001 01020304", 6), 2);
  for (size_t cut = 0; cut <= full.size(); cut++) {
    SCOPED_TRACE(cut);
    // The prefix is copied into a vector of its own size, so that a read past the cut leaves the
    // allocation, where a sanitizer can report it, instead of landing in the rest of the packet.
    // At cut 0 data() may be null, and the reader has to refuse on the size.
    std::vector<uint8_t> p(full.begin(), full.begin() + long(cut));
    rtp::RtpPacketView v;
    rtp::readRtpHeader(p.size(), p.data(), v);
    // The header, CSRC and extension take 28 bytes; the last byte counts 2.
    EXPECT_EQ(v.valid, cut >= 29 && p.back() <= cut - 28) << int(cut ? p.back() : 0);
    if (v.valid) {
      EXPECT_LE(v.payload + v.payloadLength, p.data() + p.size());
    }
  }
}

}  // namespace
