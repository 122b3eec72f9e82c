/*
 * Feeds hand-built viewer messages to a test server and checks what the connection made of them.
 * Valid and refused messages come from two tables and pass through feedInWindows, which cuts the
 * bytes into chunks and uses a new server for each run, because reading state and the inflate
 * stream carry over from one PDU to the next. Compressed input comes from deflatePieces, whose
 * pieces inflate only in order and in one stream.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "FtTestServer.h"

namespace fttest {
namespace {

std::string u64s(uint64_t v) {
  Bytes b;
  return u64(b, v).s;
}

// One entry in its marshalled form, without attributes.
std::string entry(const std::string& name, uint64_t size, uint32_t flags = 0) {
  // The size is followed by three more 64-bit fields, then the flags and a zero attribute count.
  // With a four-byte name length, entry("a", 1) takes 4 + 1 + 4 * 8 + 4 + 4 = 45 bytes.
  return Bytes().str32(name).raw(u64s(size)).raw(u64s(1)).raw(u64s(2)).raw(u64s(3)).u32(flags)
      .u32(0).s;
}

// What the connection saw of some viewer messages fed in windows of the
// given size.
Outcome feedInWindows(const std::string& bytes, size_t window) {
  FtTestServer s;
  // The window must not be zero, or pos would not advance. The last chunk may be shorter.
  for (size_t pos = 0; pos < bytes.size(); pos += window)
    s.feed(bytes.substr(pos, window));
  return {s.rec.events, s.conn->closeErrors, s.rec.data, s.rec.dataCalls};
}

// One byte cuts inside each multi-byte field, three drifts against the four-byte fields, and 1 <<
// 20 exceeds the messages used with it, so they arrive in one feed.
const size_t kWindows[] = {1, 3, 1 << 20};

// The length travels as a u16, so z may hold at most 65535 bytes; callers cut longer input.
std::string compressedPdu(uint32_t share, uint32_t file, const std::string& z) {
  return pduMsg(Bytes().u32(10).u32(share).u32(file).u16(unsigned(z.size())).raw(z).s);
}

// Deflates pieces with one stream, a sync flush after each.
std::vector<std::string> deflatePieces(const std::vector<std::string>& pieces) {
  // Zeroing matters: deflateInit() reads the allocator fields, and null there selects zlib's own.
  z_stream zs{};
  deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    // deflate() runs just once per piece, so the output needs room for input that does not shrink
    // and for the flush marker.
    std::string o(p.size() + 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
    zs.avail_in = uInt(p.size());
    zs.next_out = reinterpret_cast<Bytef*>(o.data());
    zs.avail_out = uInt(o.size());
    // A sync flush puts out everything pending up to a byte border, so this piece can be inflated
    // in full before the next arrives. The history stays, so later pieces may refer back to
    // earlier ones.
    deflate(&zs, Z_SYNC_FLUSH);
    o.resize(o.size() - zs.avail_out);
    out.push_back(o);
  }
  deflateEnd(&zs);
  return out;
}

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> events;
};

std::vector<ReadCase> readCases() {
  const std::string big(65535, 'x');
  // Trailing fields left out must read as defaults: flags, depth and start as 0, the end as 2^64 -
  // 1. A PDU with two entries where three are announced must not swallow the next message. The
  // 65535 bytes of file data give one FileData event at each window size, however many calls
  // deliver them.
  return {
      {"share advertised with flags", pduMsg(Bytes().u32(1).u32(7).u8(0).u32(16).s),
       {"ShareCtrl 7 0 16"}},
      {"share control without flags", pduMsg(Bytes().u32(1).u32(7).u8(1).s), {"ShareCtrl 7 1 0"}},
      {"listing of the whole share", pduMsg(Bytes().u32(2).u32(5).s), {"ReqShare 5 '' 0"}},
      {"listing without depth", pduMsg(Bytes().u32(2).u32(5).str32("docs").s),
       {"ReqShare 5 'docs' 0"}},
      {"listing to a depth", pduMsg(Bytes().u32(2).u32(5).str32("docs").u32(2).s),
       {"ReqShare 5 'docs' 2"}},
      {"end of listing", pduMsg(Bytes().u32(3).u32(3).u32(0).s), {"ShareDataEOF 3"}},
      {"two entries",
       pduMsg(Bytes().u32(3).u32(3).u32(2).raw(entry("a", 1)).raw(entry("d/b", 16370)).s),
       {"ShareData 3 a 1", "ShareData 3 d/b 16370"}},
      {"entries across small frames",
       pduMsg(Bytes().u32(3).u32(3).u32(2).raw(entry("a", 1)).raw(entry("d/b", 2)).s, 5),
       {"ShareData 3 a 1", "ShareData 3 d/b 2"}},
      {"fewer entries than announced",
       pduMsg(Bytes().u32(3).u32(3).u32(3).raw(entry("a", 1)).raw(entry("b", 2)).s) +
           pduMsg(Bytes().u32(9).u32(3).s),
       {"ShareData 3 a 1", "ShareData 3 b 2", "ReleaseShare 3"}},
      {"file request without range",
       pduMsg(Bytes().u32(4).str32("a/b").u32(1).u32(2).raw(u64s(100)).s),
       {"ReqFile a/b (1,2) 100 0 18446744073709551615 0"}},
      {"file request without end",
       pduMsg(Bytes().u32(4).str32("a").u32(1).u32(2).raw(u64s(100)).raw(u64s(5)).s),
       {"ReqFile a (1,2) 100 5 18446744073709551615 0"}},
      {"file request without flags",
       pduMsg(Bytes().u32(4).str32("a").u32(1).u32(2).raw(u64s(100)).raw(u64s(5)).raw(u64s(9)).s),
       {"ReqFile a (1,2) 100 5 9 0"}},
      {"file request, compressed",
       pduMsg(Bytes().u32(4).str32("a").u32(1).u32(2).raw(u64s(100)).raw(u64s(5)).raw(u64s(9))
                  .u8(1).s),
       {"ReqFile a (1,2) 100 5 9 1"}},
      {"byte limit", pduMsg(Bytes().u32(5).u32(1).u32(2).raw(u64s(1ull << 40)).s),
       {"UpdateByteLimit (1,2) 1099511627776"}},
      {"end of file", pduMsg(Bytes().u32(6).u32(1).u32(2).u16(0).s), {"FileEOF (1,2)"}},
      {"largest file data, then the next PDU",
       pduMsg(Bytes().u32(6).u32(1).u32(2).u16(65535).raw(big).s) +
           pduMsg(Bytes().u32(8).u32(1).u32(2).s),
       {"FileData (1,2)", "AbortFile (1,2)"}},
      {"file error", pduMsg(Bytes().u32(7).u32(1).u32(2).str32("gone").s),
       {"FileError (1,2) gone"}},
      {"release", pduMsg(Bytes().u32(9).u32(4).s), {"ReleaseShare 4"}},
      {"longest name", pduMsg(Bytes().u32(4).str32(std::string(1024, 'n')).u32(1).u32(2)
                                  .raw(u64s(0)).s),
       {"ReqFile " + std::string(1024, 'n') + " (1,2) 0 0 18446744073709551615 0"}},
  };
}

TEST(MsgReader, EveryPduAtEverySplit) {
  for (const auto& c : readCases()) {
    for (size_t w : kWindows) {
      SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(w));
      Outcome o = feedInWindows(c.bytes, w);
      EXPECT_EQ(o.events, c.events);
      // front() is evaluated just when the check fails, and then errors is not empty.
      EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    }
  }
}

TEST(MsgReader, FileDataReachesTheHandlerInPiecesAsItArrives) {
  const std::string payload(65535, 'q');
  const std::string msg = pduMsg(Bytes().u32(6).u32(1).u32(2).u16(65535).raw(payload).s);
  // Three pieces: the handler gets what came, without waiting for the rest.
  FtTestServer s;
  s.feed(msg.substr(0, 20000));
  const int first = s.rec.dataCalls;
  EXPECT_GE(first, 1);
  // Of the 20000 bytes fed, up to 999 may be framing and headers. A reader that waited for the
  // complete PDU would have delivered nothing yet.
  EXPECT_GT(s.rec.data.size(), 19000u);
  s.feed(msg.substr(20000, 20000));
  s.feed(msg.substr(40000));
  EXPECT_GT(s.rec.dataCalls, first);
  EXPECT_EQ(s.rec.data, payload);
}

TEST(MsgReader, TwoCompressedPdusInARowShareTheInflateStream) {
  const std::string a(5000, 'a'), b = std::string(3000, 'b') + "tail";
  const auto z = deflatePieces({a, b});
  // z[1] has no zlib header and continues z[0], so it inflates only if the connection keeps its
  // stream between PDUs.
  const std::string bytes = compressedPdu(1, 2, z[0]) + compressedPdu(1, 2, z[1]);
  for (size_t w : kWindows) {
    SCOPED_TRACE(w);
    Outcome o = feedInWindows(bytes, w);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.data, a + b);
  }
}

struct ErrorCase {
  const char* what;
  std::string bytes;
  const char* error;
};

std::vector<ErrorCase> errorCases() {
  // A deflate bomb: 4 MiB of zeros in a few KiB.
  const auto bomb = deflatePieces({std::string(4 << 20, '\0')});
  // The second PDU starts a stream of its own: the peer reset one side.
  const auto first = deflatePieces({std::string(100, 'a')});
  const auto again = deflatePieces({std::string(100, 'b')});
  std::string bombPdus;
  // Parts of 60000 bytes fit the PDU's u16 length.
  for (size_t pos = 0; pos < bomb[0].size(); pos += 60000)
    bombPdus += compressedPdu(1, 2, bomb[0].substr(pos, 60000));
  // Names of 1025 bytes are one over the length readCases() still accepts. -3 is zlib's
  // Z_DATA_ERROR: a second zlib header inside a running stream is invalid data, and 01 02 fails
  // the header check because 0x0102 = 258 is no multiple of 31.
  return {
      {"type 0", pduMsg(Bytes().u32(0).s), "Unexpected PDU type: 0"},
      {"type 11", pduMsg(Bytes().u32(11).u32(1).s), "Unexpected PDU type: 11"},
      {"empty compressed data", pduMsg(Bytes().u32(10).u32(1).u32(2).u16(0).s),
       "Empty compressed file data"},
      {"name over 1024 bytes",
       pduMsg(Bytes().u32(4).str32(std::string(1025, 'n')).u32(1).u32(2).raw(u64s(0)).s),
       "String exceeds maximum length"},
      {"relName over 1024 bytes", pduMsg(Bytes().u32(2).u32(1).str32(std::string(1025, 'n')).s),
       "String exceeds maximum length"},
      {"message over 1024 bytes",
       pduMsg(Bytes().u32(7).u32(1).u32(2).str32(std::string(2000, 'm')).s),
       "String exceeds maximum length"},
      {"entry name over 1024 bytes",
       pduMsg(Bytes().u32(3).u32(1).u32(1).raw(entry(std::string(1025, 'e'), 0)).s),
       "String exceeds maximum length"},
      {"entry outside the share", pduMsg(Bytes().u32(3).u32(1).u32(1).raw(entry("a/../b", 0)).s),
       "Filename cannot be . or .."},
      {"absolute entry", pduMsg(Bytes().u32(3).u32(1).u32(1).raw(entry("/etc/passwd", 0)).s),
       "Filename cannot contain empty path components"},
      {"entry not UTF-8", pduMsg(Bytes().u32(3).u32(1).u32(1).raw(entry("\xff", 0)).s),
       "Invalid UTF-8 filename"},
      {"compressed data past the limit", bombPdus, "expands beyond 65535 bytes"},
      {"one side reset", compressedPdu(1, 2, first[0]) + compressedPdu(1, 2, again[0]),
       "inflate failed: -3"},
      {"not deflate data", compressedPdu(1, 2, "\x01\x02\x03\x04"), "inflate failed: -3"},
  };
}

TEST(MsgReader, RefusesBadInputAsAnErrorOfTheConnection) {
  for (const auto& c : errorCases()) {
    for (size_t w : {size_t(3), size_t(1) << 24}) {
      SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(w));
      Outcome o = feedInWindows(c.bytes, w);
      // With a window of 3 the remaining bytes are still fed after the failure; they must not add
      // a second error.
      EXPECT_EQ(o.errors.size(), 1u);
      // EXPECT_EQ does not end the test, so this guards errors[0] below.
      if (o.errors.size() != 1) continue;
      EXPECT_NE(o.errors[0].find(c.error), std::string::npos) << o.errors[0];
      // Also holds for the 4194304 zeros: output past the limit must not reach the handler.
      EXPECT_LE(o.data.size(), 65535u);
    }
  }
}

}  // namespace
}  // namespace fttest
