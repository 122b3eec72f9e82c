/*
 * Calls the message writer, takes its raw output apart and feeds the PDUs to a second server to
 * see whether they read back as what was written. pdusOf strips the framing and the extension
 * header, and readBack wraps the bare PDUs as viewer messages for the peer. The other tests cover
 * the cases where nothing may be written: no data, no room, a stalled output or transfers not
 * allowed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FtTestServer.h"
#include "ScopedParam.h"
#include "rdr/BufferedInStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace fttest {
namespace {

// The PDUs of the server's extension messages in out.
std::vector<std::string> pdusOf(const std::string& out) {
  std::vector<std::string> pdus;
  std::string msg;
  size_t pos = 0;
  while (pos + 2 <= out.size()) {
    // The top bit marks the last frame of a message and the low 15 bits give the length: 80 10 is
    // a last frame of 16 bytes.
    const unsigned h = (uint8_t(out[pos]) << 8) | uint8_t(out[pos + 1]);
    const size_t n = h & 0x7fff;
    msg += out.substr(pos + 2, n);
    pos += 2 + n;
    if (!(h & 0x8000)) continue;
    // u16 message type 18, the name, the PDU.
    EXPECT_EQ(msg.substr(0, 2), std::string("\0\x12", 2));
    // One length byte precedes the name, so the PDU starts at 3 + 12 = 15 for "FileTransfer".
    const size_t nameLen = uint8_t(msg[2]);
    EXPECT_EQ(msg.substr(3, nameLen), "FileTransfer");
    pdus.push_back(msg.substr(3 + nameLen));
    msg.clear();
  }
  // Fails on a stray trailing byte, and on a cut frame, whose announced length moves pos past the
  // end.
  EXPECT_EQ(pos, out.size());
  return pdus;
}

uint32_t typeOf(const std::string& pdu) {
  // Big-endian. The uint8_t casts keep a char above 0x7f from being sign-extended into the higher
  // bytes. The PDU must hold at least four bytes.
  return (uint32_t(uint8_t(pdu[0])) << 24) | (uint32_t(uint8_t(pdu[1])) << 16) |
         (uint32_t(uint8_t(pdu[2])) << 8) | uint8_t(pdu[3]);
}

// What a reader makes of the PDUs.
Outcome readBack(const std::vector<std::string>& pdus) {
  FtTestServer peer;
  std::string bytes;
  for (const auto& p : pdus) bytes += pduMsg(p);
  peer.feed(bytes);
  return {peer.rec.events, peer.conn->closeErrors, peer.rec.data, peer.rec.dataCalls};
}

class VectorEnum : public ft::MsgWriter::ShareEnum {
 public:
  explicit VectorEnum(std::vector<ft::FileMetadata> e) : entries(std::move(e)) {}
  // The pointer leads into entries, so the vector must not change while a caller holds it. Null
  // marks the end.
  const ft::FileMetadata* current() override { return i < entries.size() ? &entries[i] : nullptr; }
  void next() override { i++; }
  std::vector<ft::FileMetadata> entries;
  size_t i = 0;
};

TEST(MsgWriter, EveryWriteReadsBack) {
  FtTestServer s;
  ft::MsgWriter& w = *s.writer;
  const ft::FileIds ids{1, 2};
  VectorEnum entries({ft::FileMetadata("a", 0, 1, 0, 0, 0), ft::FileMetadata("d", 1, 0, 0, 0, 0)});
  // Results differ in meaning: 13 here is the PDU's size, 4 + 4 + 1 + 4, while writeShareData
  // returns the entries written and writeFileData the bytes taken from the source.
  EXPECT_EQ(w.writeShareCtrl(7, 0, 16), 13);
  EXPECT_EQ(w.writeShareData(7, entries), 2);
  EXPECT_EQ(w.writeShareDataEOF(7), 12);
  EXPECT_NE(w.writeReqShare(7, "d", 1), 0);
  EXPECT_NE(w.writeReqFile("a", ids, 100, 0, 1, 0), 0);
  EXPECT_EQ(w.writeUpdateByteLimit(ids, 200), 20);
  rdr::MemInStream src("abc", 3);
  EXPECT_EQ(w.writeFileData(ids, src, 65535, false), 3);
  EXPECT_EQ(w.writeFileEOF(ids), 1);
  EXPECT_TRUE(w.writeFileError(ids, nullptr));
  EXPECT_EQ(w.writeAbortFile(ids), 1);
  EXPECT_EQ(w.writeReleaseShare(7), 8);
  const auto pdus = pdusOf(s.out());
  // The file request, for example, is 4 for the type, 4 + 1 for the name, 8 for the ids, 3 * 8 for
  // the size and range and 1 for the flags: 42. The eleven PDUs give twelve events, as one holds
  // two entries.
  const std::vector<size_t> sizes = {13, 12 + 45 + 45, 12, 17, 42, 20, 17, 14, 16, 12, 8};
  ASSERT_EQ(pdus.size(), sizes.size());
  for (size_t i = 0; i < pdus.size(); i++) EXPECT_EQ(pdus[i].size(), sizes[i]) << i;
  Outcome o = readBack(pdus);
  const std::vector<std::string> want = {
      "ShareCtrl 7 0 16", "ShareData 7 a 1",      "ShareData 7 d 0",
      "ShareDataEOF 7",   "ReqShare 7 'd' 1",     "ReqFile a (1,2) 100 0 1 0",
      "UpdateByteLimit (1,2) 200", "FileData (1,2)", "FileEOF (1,2)",
      "FileError (1,2) ", "AbortFile (1,2)",      "ReleaseShare 7"};
  EXPECT_EQ(o.events, want);
  EXPECT_EQ(o.data, "abc");
}

std::string sample(bool compressible, size_t n) {
  std::string s(n, '\0');
  std::mt19937 rng(7);
  // The compressible text repeats five letters, shifted by 0, 1 or 2 every 4096 bytes: index 4096
  // gives 'b' + 1 = 'c'. The fixed seed makes the noise the same in each run.
  for (size_t i = 0; i < n; i++) s[i] = compressible ? char("abcab"[i % 5] + (i / 4096) % 3) : char(rng());
  return s;
}

TEST(MsgWriter, FileDataFitsTheRoomAndReadsBack) {
  for (bool compressible : {true, false}) {
    for (bool compress : {true, false}) {
      SCOPED_TRACE(std::to_string(compressible) + std::to_string(compress));
      FtTestServer s;
      const std::string file = sample(compressible, 200000);
      rdr::MemInStream src(file.data(), int(file.size()));
      size_t sent = 0;
      std::vector<std::string> pdus;
      while (sent < file.size()) {
        const int n = s.writer->writeFileData({1, 2}, src, 65535, compress);
        // Has to be an ASSERT: with a result of 0, sent would stand still and the loop would not
        // end.
        ASSERT_GT(n, 0);
        sent += size_t(n);
        for (auto& p : pdusOf(s.out())) {
          EXPECT_LE(p.size(), size_t(ft::MsgWriter::kMaxRoom));
          // The type follows the compress argument even for noise that does not shrink.
          EXPECT_EQ(typeOf(p), compress ? 10u : 6u);
          pdus.push_back(p);
        }
      }
      EXPECT_EQ(sent, file.size());
      if (!compress) {
        // 16384 of room less the header: 16370 bytes a PDU.
        EXPECT_EQ(pdus[0].size(), 16384u);
      }
      if (compress && compressible) {
        EXPECT_LT(pdus.size(), 20u);
      }
      Outcome o = readBack(pdus);
      EXPECT_TRUE(o.errors.empty());
      EXPECT_EQ(o.data, file);
    }
  }
}

TEST(MsgWriter, WritesNothingWithoutDataOrRoom) {
  FtTestServer s;
  // A source with nothing to read yet.
  struct NoDataYet : rdr::BufferedInStream {
    int readData(void*, int) override { return 0; }
  } empty;
  rdr::MemInStream some("abc", 3);
  EXPECT_EQ(s.writer->writeFileData({1, 2}, empty, 100, false), 0);
  EXPECT_EQ(s.writer->writeFileData({1, 2}, some, 0, true), 0);
  // An entry larger than the room stays current.
  VectorEnum big({ft::FileMetadata(std::string(20000, 'n').c_str(), 0, 0, 0, 0, 0)});
  // The 20000 byte name exceeds the 16384 bytes of room. The enumerator must not advance, or the
  // entry would be lost without having been sent.
  EXPECT_EQ(s.writer->writeShareData(1, big), 0);
  EXPECT_EQ(big.current(), &big.entries[0]);
  EXPECT_EQ(s.out(), "");

  // Output that does not drain: past half the free space nothing is written.
  auto* os = dynamic_cast<rdr::MemOutStream*>(&s.conn->getOutStream());
  ASSERT_TRUE(os);
  os->setMaxSize(100000);
  s.io.stalled = true;
  // More than the loop below can send: three PDUs carry at most 3 * 16370 = 49110 bytes, so it
  // stops for lack of room and not of data.
  const std::string file(200000, 'f');
  rdr::MemInStream src(file.data(), int(file.size()));
  int pdus = 0;
  while (s.writer->writeFileData({1, 2}, src, 65535, false) > 0) pdus++;
  EXPECT_GE(pdus, 1);
  EXPECT_LE(pdus, 3);
  VectorEnum one({ft::FileMetadata("a", 0, 0, 0, 0, 0)});
  EXPECT_EQ(s.writer->writeShareCtrl(1, 0, 0), 0);
  EXPECT_EQ(s.writer->writeShareData(1, one), 0);
  EXPECT_EQ(s.writer->writeShareDataEOF(1), 0);
  EXPECT_EQ(s.writer->writeReqShare(1, "", 0), 0);
  EXPECT_EQ(s.writer->writeReqFile("a", {1, 2}, 0, 0, 0, 0), 0);
  EXPECT_EQ(s.writer->writeUpdateByteLimit({1, 2}, 0), 0);
  EXPECT_EQ(s.writer->writeFileEOF({1, 2}), 0);
  EXPECT_FALSE(s.writer->writeFileError({1, 2}, "x"));
  EXPECT_EQ(s.writer->writeAbortFile({1, 2}), 0);
  EXPECT_EQ(s.writer->writeReleaseShare(1), 0);
  // Drained: writes go out again.
  s.io.stalled = false;
  // Taking the output is what empties the stream; the returned bytes are not needed.
  s.out();
  EXPECT_EQ(s.writer->writeReleaseShare(1), 8);
}

TEST(MsgWriter, NoTransferMeansNoShareAdvertised) {
  FtTestServer s;
  s.rec.allowed = false;
  // Nonzero although nothing is written, which sets it apart from the 0 returned when there is no
  // room.
  EXPECT_EQ(s.writer->writeShareCtrl(1, 0, 0), 1);
  EXPECT_EQ(s.out(), "");
}

TEST(MsgWriter, CompressionSwitchedOff) {
  zeltest::ScopedParam off("FtCompress", "0");
  ASSERT_TRUE(off.ok());
  FtTestServer s;
  const std::string file = sample(true, 5000);
  rdr::MemInStream src(file.data(), int(file.size()));
  // The request asks for compression with its last argument, yet the PDU's final byte must come
  // out as 0. The data likewise goes out as type 6, and its 5000 bytes fit one PDU, which makes
  // two in all.
  EXPECT_NE(s.writer->writeReqFile("a", {1, 2}, 0, 0, 10, 1), 0);
  EXPECT_EQ(s.writer->writeFileData({1, 2}, src, 65535, true), 5000);
  const auto pdus = pdusOf(s.out());
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[0].back(), '\0');
  EXPECT_EQ(typeOf(pdus[1]), 6u);
}

TEST(MsgWriter, IsCompressible) {
  const std::string text = sample(true, 1024), noise = sample(false, 1024);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  EXPECT_TRUE(ft::isCompressible(bytes(text), 1024));
  EXPECT_FALSE(ft::isCompressible(bytes(noise), 1024));
  // Zero length gives false even for text that compresses.
  EXPECT_FALSE(ft::isCompressible(bytes(text), 0));
}

}  // namespace
}  // namespace fttest
