// The RTP and RTCP writers byte for byte, their limits, and clock time into
// the timestamps of the reports.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "PacketBytes.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "rdr/Exception.h"
#include "rtp/RtcpTime.h"
#include "rtp/RtcpWriter.h"
#include "rtp/RtpWriter.h"

namespace {

using rtp::RtcpWriter;
using rtptest::bytes;
using rtptest::hexOf;

constexpr uint32_t kOurs = 0x11223344;
constexpr uint32_t kPeer = 0x55667788;

struct WriteCase {
  const char* name;
  std::function<void(RtcpWriter&)> write;
  const char* hex;
};

const RtcpWriter::ReportBlock kBlock{0xaabbccdd, 0x00010005, 0x20, 0x12345678, 0x10000, 300, -1};

const WriteCase kWrites[] = {
    {"SR without report block",
     [](RtcpWriter& w) { w.writeSr(kOurs, 0x0102030405060708, 90000, 7, 1000); },
     "80 c8 00 06 11223344 01020304 05060708 00015f90 00000007 000003e8"},
    // Fraction 300 is held at 255, cumulative -1 keeps its sign in 24 bits.
    {"SR with one report block", [](RtcpWriter& w) { w.writeSr(kOurs, 1, 2, 3, 4, &kBlock, 1); },
     "81 c8 00 0c 11223344 00000000 00000001 00000002 00000003 00000004"
     " aabbccdd ff ffffff 00010005 00000020 12345678 00010000"},
    {"RR with lost counts beyond their fields",
     [](RtcpWriter& w) {
       RtcpWriter::ReportBlock b[2] = {kBlock, kBlock};
       b[0].fractionLost = -5;
       b[0].cumulativeLost = 0x1000000;
       b[1].cumulativeLost = -0x900000;
       w.writeRr(kOurs, b, 2);
     },
     "82 c9 00 0d 11223344"
     " aabbccdd 00 7fffff 00010005 00000020 12345678 00010000"
     " aabbccdd ff 800000 00010005 00000020 12345678 00010000"},
    {"RR without blocks", [](RtcpWriter& w) { w.writeRr(kOurs, nullptr, 0); },
     "80 c9 00 01 11223344"},
    // Items, the end byte, then zeros to the chunk's next word.
    {"SDES CNAME of three characters", [](RtcpWriter& w) { w.writeSdesCname(kOurs, "abc"); },
     "81 ca 00 03 11223344 01 03 'abc' 00 00 00"},
    {"SDES CNAME of two characters", [](RtcpWriter& w) { w.writeSdesCname(kOurs, "ab"); },
     "81 ca 00 03 11223344 01 02 'ab' 00 00 00 00"},
    {"SDES empty CNAME", [](RtcpWriter& w) { w.writeSdesCname(kOurs, ""); },
     "81 ca 00 02 11223344 01 00 00 00"},
    {"SDES two chunks",
     [](RtcpWriter& w) {
       RtcpWriter::SdesItem items[2] = {{1, "cname"}, {6, "zel"}};
       RtcpWriter::SdesChunk chunks[2] = {{kOurs, items, 2}, {kPeer, items + 1, 1}};
       w.writeSdes(chunks, 2);
     },
     "82 ca 00 08 11223344 01 05 'cname' 06 03 'zel' 00 00 00 00 55667788 06 03 'zel' 00 00 00"},
    // 4 + 4 + 1 + 12 bytes end one past a word: 3 zero bytes, 24 bytes.
    {"BYE Changed SSRC", [](RtcpWriter& w) { w.writeBye(kOurs, "Changed SSRC"); },
     "81 cb 00 05 11223344 0c 'Changed SSRC' 00 00 00"},
    {"BYE Collision detected", [](RtcpWriter& w) { w.writeBye(kOurs, "Collision detected"); },
     "81 cb 00 06 11223344 12 'Collision detected' 00"},
    {"BYE reason ending on a word", [](RtcpWriter& w) { w.writeBye(kOurs, "abc"); },
     "81 cb 00 02 11223344 03 'abc'"},
    {"BYE without reason", [](RtcpWriter& w) { w.writeBye(kOurs); }, "81 cb 00 01 11223344"},
    {"RESUME-ACK", [](RtcpWriter& w) { w.writeResumeAck(kOurs, 0x0107); },
     "80 cc 00 03 11223344 'RFB6' 0107 0000"},
    {"PAUSE", [](RtcpWriter& w) { w.writePauseResume(kOurs, kPeer, RtcpWriter::PAUSE, 7); },
     "89 cd 00 04 11223344 00000000 55667788 00 00 0007"},
    {"RESUME", [](RtcpWriter& w) { w.writePauseResume(kOurs, kPeer, RtcpWriter::RESUME, 8); },
     "89 cd 00 04 11223344 00000000 55667788 10 00 0008"},
    {"PAUSED with its sequence",
     [](RtcpWriter& w) { w.writePauseResume(kOurs, kOurs, RtcpWriter::PAUSED, 9, 0x10063); },
     "89 cd 00 05 11223344 00000000 11223344 20 01 0009 00010063"},
    {"REFUSED",
     [](RtcpWriter& w) { w.writePauseResume(kOurs, kOurs, RtcpWriter::REFUSED, 9, 0x10063); },
     "89 cd 00 04 11223344 00000000 11223344 30 00 0009"},
    {"NACK",
     [](RtcpWriter& w) {
       RtcpWriter::NackEntry e[2] = {{100, 0x0005}, {0xffff, 0x8000}};
       w.writeNack(kOurs, kPeer, e, 2);
     },
     "81 cd 00 04 11223344 55667788 0064 0005 ffff 8000"},
    {"FIR",
     [](RtcpWriter& w) {
       uint32_t ssrcs[2] = {kPeer, 0x01020304};
       uint8_t seq[2] = {3, 250};
       w.writeFir(kOurs, ssrcs, seq, 2);
     },
     "84 ce 00 06 11223344 00000000 55667788 03 000000 01020304 fa 000000"},
    {"XR receiver reference time",
     [](RtcpWriter& w) { w.writeXrReceiverReferenceTime(kOurs, 0x0102030405060708); },
     "80 cf 00 04 11223344 04 00 0002 01020304 05060708"},
    {"XR DLRR", [](RtcpWriter& w) { w.writeXrDlrr(kOurs, kPeer, 0x12345678, 0x10000); },
     "80 cf 00 05 11223344 05 00 0003 55667788 12345678 00010000"},
    // Each length field is its own packet's, wherever the packet starts.
    {"compound SR, SDES, PAUSED, DLRR",
     [](RtcpWriter& w) {
       w.writeSr(kOurs, 0, 0, 0, 0);
       w.writeSdesCname(kOurs, "abc");
       w.writePauseResume(kOurs, kOurs, RtcpWriter::PAUSED, 1, 2);
       w.writeXrDlrr(kOurs, kPeer, 3, 4);
     },
     "80 c8 00 06 11223344 00000000 00000000 00000000 00000000 00000000"
     " 81 ca 00 03 11223344 01 03 'abc' 00 00 00"
     " 89 cd 00 05 11223344 00000000 11223344 20 01 0001 00000002"
     " 80 cf 00 05 11223344 05 00 0003 55667788 00000003 00000004"},
};

TEST(RtcpWriter, PacketsByteForByte) {
  for (const auto& c : kWrites) {
    SCOPED_TRACE(c.name);
    uint8_t buf[1500];
    RtcpWriter w(buf, sizeof(buf));
    c.write(w);
    EXPECT_EQ(hexOf(buf, size_t(w.length())), hexOf(bytes(c.hex)));
  }
}

TEST(RtcpWriter, LongByeReasonIsCutTo255Bytes) {
  uint8_t buf[1500];
  RtcpWriter w(buf, sizeof(buf));
  std::string reason(300, 'x');
  w.writeBye(kOurs, reason.c_str());
  // 4 + 4 + 1 + 255 ends on a word: no zero bytes.
  ASSERT_EQ(w.length(), 264u);
  EXPECT_EQ(buf[8], 255);
  EXPECT_EQ(buf[3], 65);
}

struct LimitCase {
  const char* name;
  std::function<void(RtcpWriter&)> write;
  const char* message;
};

const LimitCase kLimits[] = {
    {"32 SDES chunks",
     [](RtcpWriter& w) {
       RtcpWriter::SdesChunk chunks[32];
       w.writeSdes(chunks, 32);
     },
     "SDES SSRC/CSRC chunk maximum exceeded"},
    {"SDES item of 256 bytes",
     [](RtcpWriter& w) {
       std::string text(256, 'a');
       RtcpWriter::SdesItem item{1, text};
       RtcpWriter::SdesChunk chunk{kOurs, &item, 1};
       w.writeSdes(&chunk, 1);
     },
     "SDES item data length exceeded"},
};

TEST(RtcpWriter, SdesLimitsRaise) {
  for (const auto& c : kLimits) {
    SCOPED_TRACE(c.name);
    uint8_t buf[1500];
    RtcpWriter w(buf, sizeof(buf));
    try {
      c.write(w);
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
    EXPECT_EQ(w.length(), 0u);
  }
}

TEST(RtcpWriter, Exactly255ByteSdesItemFits) {
  std::string text(255, 'a');
  RtcpWriter::SdesItem item{1, text};
  RtcpWriter::SdesChunk chunk{kOurs, &item, 1};
  uint8_t buf[1500];
  RtcpWriter w(buf, sizeof(buf));
  w.writeSdes(&chunk, 1);
  // 4 + 4 + 2 + 255 + 1 = 266, to 268.
  EXPECT_EQ(w.length(), 268u);
}

// Each packet in a buffer one byte short of it, and exactly its size.
TEST(RtcpWriter, BufferOneByteShortRaisesOutStreamFull) {
  for (const auto& c : kWrites) {
    SCOPED_TRACE(c.name);
    const size_t size = bytes(c.hex).size();
    std::vector<uint8_t> buf(size);
    {
      RtcpWriter w(buf.data(), int(size) - 1);
      try {
        c.write(w);
        ADD_FAILURE() << "no exception";
      } catch (const rdr::OutStreamFull& e) {
        EXPECT_STREQ(e.type(), "OutStreamFull");
      }
    }
    RtcpWriter w(buf.data(), int(size));
    c.write(w);
    EXPECT_EQ(w.length(), size);
  }
}

TEST(RtpWriter, HeaderAndPayloadByteForByte) {
  struct Case {
    const char* name;
    bool marker;
    uint8_t pt;
    uint16_t seq;
    uint32_t ts;
    const char* payload;
    const char* hex;
  };
  const Case cases[] = {
      {"marker set", true, 96, 0x1234, 0x89abcdef, "ab", "80 e0 1234 89abcdef 11223344 'ab'"},
      {"marker clear", false, 97, 0xffff, 0, "", "80 61 ffff 00000000 11223344"},
      // Only 7 bits of payload type: the marker is not touched by a large one.
      {"payload type cut to 7 bits", false, 0xff, 1, 2, "x", "80 7f 0001 00000002 11223344 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[1500];
    rtp::RtpWriter w(buf, sizeof(buf));
    w.writePacket(c.marker, c.pt, c.seq, c.ts, kOurs, c.payload, int(strlen(c.payload)));
    EXPECT_EQ(hexOf(buf, size_t(w.length())), hexOf(bytes(c.hex)));
  }
}

TEST(RtpWriter, FullBufferRaises) {
  uint8_t buf[20];
  rtp::RtpWriter w(buf, sizeof(buf));
  const char payload[9] = {};
  EXPECT_THROW(w.writePacket(false, 96, 1, 2, kOurs, payload, 9), rdr::OutStreamFull);
  rtp::RtpWriter fits(buf, sizeof(buf));
  fits.writePacket(false, 96, 1, 2, kOurs, payload, 8);
  EXPECT_EQ(fits.length(), 20u);
}

constexpr int64_t kSecond = rtp::kTimeUnitsPerSecond;

TEST(RtcpTime, ConversionsTable) {
  struct Case {
    const char* name;
    int64_t t;
    uint64_t ntp;
  };
  const Case ntp[] = {
      {"zero", 0, 0},
      {"one second", kSecond, 1ull << 32},
      {"half a second", kSecond / 2, 1ull << 31},
      {"100 ns", 1, 429},
      {"an hour and 100 ns", 3600 * kSecond + 1, (3600ull << 32) + 429},
      {"last before the seconds overflow", kSecond * (int64_t(1) << 32) - 1, 0xfffffffffffffe52ull},
      {"seconds overflow", kSecond * (int64_t(1) << 32), ~0ull},
      {"far beyond", INT64_MAX, ~0ull},
  };
  for (const auto& c : ntp) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rtp::ntpTimestamp(c.t), c.ntp);
  }
  EXPECT_EQ(rtp::ntpMiddle(0x0102030405060708), 0x03040506u);

  struct RtpCase {
    const char* name;
    int64_t t;
    uint32_t rate;
    uint32_t ts;
  };
  const RtpCase rtpCases[] = {
      {"zero", 0, 90000, 0},
      {"one second at 90 kHz", kSecond, 90000, 90000},
      {"not a whole tick", 12345678901, 90000, 111111110},
      {"48 kHz", 3 * kSecond / 2, 48000, 72000},
      // t x rate is past 64 bits; the quotient is not.
      {"a year at 90 kHz", kSecond * 30000000, 90000, uint32_t(90000ull * 30000000 % (1ull << 32))},
      {"quotient past 64 bits", INT64_MAX, 0xffffffff, 0xffffffff},
  };
  for (const auto& c : rtpCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rtp::rtpTimestamp(c.t, c.rate), c.ts);
  }

  struct DelayCase {
    int64_t dt;
    uint32_t units;
  };
  const DelayCase delays[] = {
      {0, 0}, {-5, 0}, {kSecond, 65536}, {5000, 32}, {kSecond * 65536, 0xffffffff}};
  for (const auto& c : delays) {
    SCOPED_TRACE(c.dt);
    EXPECT_EQ(rtp::delay65536(c.dt), c.units);
  }
}

class RtcpTimeDrift : public zeltest::FakeClock {};

// Hours of 20 ms steps on the fake clock: at every whole second the NTP and
// RTP timestamps are exactly the second's, with no drift from a rounded
// ratio.
TEST_F(RtcpTimeDrift, HoursOfClockTimeKeepExactTimestamps) {
  mono_ = 0;
  const int64_t steps = 6 * 3600 * 50;
  for (int64_t i = 1; i <= steps; i++) {
    advanceMs(20);
    if (i % 50 != 0) continue;
    const int64_t t = plat::TimerClock::mono();
    const uint64_t seconds = uint64_t(i / 50);
    ASSERT_EQ(t, int64_t(seconds) * kSecond);
    ASSERT_EQ(rtp::ntpTimestamp(t), seconds << 32) << seconds << " s";
    ASSERT_EQ(rtp::rtpTimestamp(t, 90000), uint32_t(seconds * 90000)) << seconds << " s";
    ASSERT_EQ(rtp::rtpTimestamp(t, 48000), uint32_t(seconds * 48000)) << seconds << " s";
  }
}

}  // namespace
