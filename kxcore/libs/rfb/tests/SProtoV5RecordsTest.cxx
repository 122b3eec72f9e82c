// The data of the cipher-suite negotiation: the PSK hints of the viewer's
// offer, the suite table and the server's suite list.

#include <gtest/gtest.h>

#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/PskHint.h"
#include "rfb/cipherSuites.h"
#include "support/RfbTestClientV5.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

// Checks PskHintList, the cipher-suite table, the negotiation transcript and the server's suite
// list against bytes and values written out by hand. Hint lists go from wire bytes through read()
// to the parsed fields and back through write(), so one comparison covers both directions.
// TrickleInStream hands the reader its input byte by byte; a BlockException then means that the
// same list and stream must be used for the next read(), since the progress is kept in them.
std::string written(const rfb::PskHintList& params) {
  rdr::MemOutStream out;
  params.write(out);
  // The length is passed because the bytes contain zeros: an empty list is two zero bytes, which a
  // C-string constructor would turn into an empty string.
  return std::string(out.data(), size_t(out.length()));
}

rfb::PskHintList readParams(const std::string& bytes) {
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  rfb::PskHintList params;
  params.read(in);
  return params;
}

TEST(PskHintList, RecordsRoundTrip) {
  // The records cover a hint with a zero byte inside, a record with nothing in it, and a hint of
  // 300 bytes, more than a one-byte length could count.
  const std::string bytes =
      Bytes()
          .u16(3)
          .raw(RfbTestClientV5::paramRecord("pskhash-sha256", std::string("\0\1\2", 3),
                                            {0x0602, 0x0703}))
          .raw(RfbTestClientV5::paramRecord("", "", {}))
          .raw(RfbTestClientV5::paramRecord("x", std::string(300, 'd'), {0x0001}))
          .s;
  rfb::PskHintList params = readParams(bytes);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_STREQ(params[0].hintType.str(), "pskhash-sha256");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(params[0].hint.data()),
                        size_t(params[0].hint.length())),
            std::string("\0\1\2", 3));
  EXPECT_TRUE(params[0].hint.isSecure());
  EXPECT_EQ(params[0].suites, (rfb::SecNums{{0x0602, 0x0703}}));
  EXPECT_STREQ(params[1].hintType.str(), "");
  EXPECT_EQ(params[1].hint.length(), 0);
  EXPECT_TRUE(params[1].suites.empty());
  EXPECT_EQ(params[2].hint.length(), 300);
  EXPECT_EQ(written(params), bytes);
  EXPECT_EQ(written(rfb::PskHintList()), std::string(2, '\0'));
}

// A type name is kept up to 31 bytes and does not end inside a UTF-8 character. With 30 'c' before
// the two-byte character, byte 31 would be its first half, so 30 bytes remain; with 29 'f' the
// character ends exactly at 31 and stays.
TEST(PskHintList, LongNamesAreCutOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string wire;
    std::string kept;
  };
  const std::string e = "\xc3\xa9";  // two bytes
  const Case cases[] = {
      {"40 ASCII bytes", std::string(40, 'a'), std::string(31, 'a')},
      {"31 bytes kept whole", std::string(31, 'b'), std::string(31, 'b')},
      {"character across the limit", std::string(30, 'c') + e + "dd", std::string(30, 'c')},
      {"character ending at the limit", std::string(29, 'f') + e + "gg", std::string(29, 'f') + e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::PskHintList params =
        readParams(Bytes().u16(1).raw(RfbTestClientV5::paramRecord(c.wire, "k", {0x0202})).s);
    // The bytes cut from the name must still be consumed, or the hint "k" and its suite would be
    // read from the name's tail.
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(std::string(params[0].hintType.str()), c.kept);
    // Written back with the shorter name.
    EXPECT_EQ(written(params),
              Bytes().u16(1).raw(RfbTestClientV5::paramRecord(c.kept, "k", {0x0202})).s);
  }
}

TEST(CipherSuites, NamesAndAlgorithms) {
  struct Case {
    // Wider than the 16 bits of a suite on the wire, so that an id such as 0x12345 can be looked
    // up and shown with all five digits; shorter unknown ids are padded to four.
    uint32_t id;
    const char* name;
    const char* algorithms;
  };
  const Case cases[] = {
      {0x0202, "RA4_128", "RSA-OAEP, ECDHE-Curve25519, SHA-256, AES-GCM-128"},
      {0x0204, "RA4ne_128", "RSA-OAEP, ECDHE-Curve25519, SHA-256, AES-GCM-128/NULL-HMAC-SHA1"},
      {0x0F03, "RA4b-PSK_256", "RSA-OAEP, ECDHE-Curve448, PSK, SHA-512, AES-GCM-256"},
      {0x0001, "Null", "NULL key exchange, NULL encryption"},
      {0x0404, "[unknown cipherSuite 0x0404]", "[unknown cipherSuite 0x0404]"},
      {0x0000, "[unknown cipherSuite 0x0000]", "[unknown cipherSuite 0x0000]"},
      {0x12345, "[unknown cipherSuite 0x12345]", "[unknown cipherSuite 0x12345]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(rfb::cipherSuiteName(c.id).str(), c.name);
    EXPECT_STREQ(rfb::cipherSuiteAlgorithms(c.id).str(), c.algorithms);
  }
}

TEST(CipherSuites, PropertiesOfTheIds) {
  struct Case {
    uint32_t id;
    // In this table the two key sizes differ just for 0x0204: its level 1 is AES-GCM-128, so
    // recordKeyBits is 128, but level 2 is NULL-HMAC-SHA1, so keyBits is 0 and the text says "no
    // encryption". The unknown ids, 0x0000 and 0x0205, still report a 256-bit hash.
    int keyBits, recordKeyBits, hashBits;
    bool psk, curve448;
    const char* level;
    // "[invalid]" stands for a level that a known suite lacks, "[unknown]" for a level of an id
    // that is itself unknown.
    const char* level1;
    const char* level2;
  };
  const Case cases[] = {
      {0x0101, 0, 0, 256, false, false, "no encryption", "NULL", "[invalid]"},
      {0x0202, 128, 128, 256, false, false, "128-bit AES encryption", "AES-GCM-128", "[invalid]"},
      {0x0303, 256, 256, 512, false, false, "256-bit AES encryption", "AES-GCM-256", "[invalid]"},
      {0x0B03, 256, 256, 512, false, true, "256-bit AES encryption", "AES-GCM-256", "[invalid]"},
      {0x0204, 0, 128, 256, false, false, "no encryption", "AES-GCM-128", "NULL-HMAC-SHA1"},
      {0x0F03, 256, 256, 512, true, true, "256-bit AES encryption", "AES-GCM-256", "[invalid]"},
      {0x0402, 128, 128, 256, true, false, "128-bit AES encryption", "AES-GCM-128", "[invalid]"},
      {0x0001, 0, 0, 256, false, false, "no encryption", "NULL", "[invalid]"},
      {0x0000, 0, 0, 256, false, false, "no encryption", "[unknown]", "[unknown]"},
      {0x0205, 0, 0, 256, false, false, "no encryption", "[unknown]", "[unknown]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(rfb::cipherSuiteKeyBits(c.id), c.keyBits);
    EXPECT_EQ(rfb::cipherSuiteRecordKeyBits(c.id), c.recordKeyBits);
    EXPECT_EQ(rfb::cipherSuiteHashBits(c.id), c.hashBits);
    EXPECT_EQ(rfb::cipherSuiteUsesPsk(c.id), c.psk);
    EXPECT_EQ(rfb::cipherSuiteUsesCurve448(c.id), c.curve448);
    EXPECT_STREQ(rfb::cipherSuiteLevelText(c.id), c.level);
    EXPECT_STREQ(rfb::cipherSuiteRecordAlgorithm(c.id, 1).str(), c.level1);
    EXPECT_STREQ(rfb::cipherSuiteRecordAlgorithm(c.id, 2).str(), c.level2);
  }
  // Names are matched whole and without regard to case; 0 is the answer for a null, empty or
  // partial name.
  EXPECT_EQ(rfb::cipherSuiteNum("ra4_256"), 0x0303u);
  EXPECT_EQ(rfb::cipherSuiteNum("RA4B-PSK_256"), 0x0F03u);
  EXPECT_EQ(rfb::cipherSuiteNum(""), 0u);
  EXPECT_EQ(rfb::cipherSuiteNum(nullptr), 0u);
  EXPECT_EQ(rfb::cipherSuiteNum("RA4"), 0u);
}

// Input that trickles in, each byte a new attempt from the checkpoint, as
// a step of the protocol runs.
class TrickleInStream : public rdr::InStream {
 public:
  // All three pointers start at the first byte, so nothing can be read until feed() moves end
  // forward. They point into data_, which must therefore not change afterwards.
  explicit TrickleInStream(std::string bytes) : data_(std::move(bytes)) {
    ptr = end = checkpointPtr = data_.data();
  }
  bool more() const { return end < data_.data() + data_.size(); }
  // Has no bounds check: callers test more() first or feed fewer bytes than there are.
  void feed() { end++; }
  uint64_t pos() override { return int(ptr - data_.data()); }
  // The distance must be added before the base class moves ptr back to the checkpoint; afterwards
  // it would be zero.
  void rewind() override {
    redone += long(ptr - checkpointPtr);
    InStream::rewind();
  }
  bool overrun(int) override { return false; }

  long redone = 0;  // bytes read again after running out

 private:
  std::string data_;
};

// A hint list read from input that arrives in two pieces, cut at every
// byte: the first attempt runs out, the second goes on where it stopped,
// and the result is the list read whole.
TEST(PskHintList, ReadAtEverySplitPoint) {
  const std::string bytes =
      Bytes()
          .u16(2)
          .raw(RfbTestClientV5::paramRecord("pskhash-sha256", std::string(40, 'h'), {0x0602}))
          .raw(RfbTestClientV5::paramRecord(std::string(40, 't'), "", {0x0703, 0x0F03}))
          .s;
  const std::string want =
      Bytes()
          .u16(2)
          .raw(RfbTestClientV5::paramRecord("pskhash-sha256", std::string(40, 'h'), {0x0602}))
          .raw(RfbTestClientV5::paramRecord(std::string(31, 't'), "", {0x0703, 0x0F03}))
          .s;
  // Stops one short of the full length, since with all bytes present the first read() would
  // succeed and EXPECT_THROW would fail.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    TrickleInStream in(bytes);
    for (size_t i = 0; i < cut; i++)
      in.feed();
    rfb::PskHintList list;
    EXPECT_THROW(list.read(in), rdr::BlockException);
    while (in.more())
      in.feed();
    list.read(in);
    EXPECT_EQ(written(list), want);
    // Compared with the input's length, not that of want: the nine bytes cut from the name count
    // as read.
    EXPECT_EQ(in.pos(), int(bytes.size()));
  }
}

// The six records come to about 18,000 bytes, so the limit is about 72,000 bytes reread. Starting
// over from the first byte at each new one would reread about 160 million.
TEST(PskHintList, TrickledInputIsReadOnce) {
  Bytes b;
  b.u16(6);
  for (int i = 0; i < 6; i++)
    b.raw(RfbTestClientV5::paramRecord("pskhash-sha256", std::string(3000, char('a' + i)),
                                       {0x0602, 0x0703, 0x0F03}));
  TrickleInStream in(b.s);
  rfb::PskHintList list;
  bool done = false;
  while (!done && in.more()) {
    in.feed();
    try {
      list.read(in);
      done = true;
    } catch (rdr::BlockException&) {
    }
  }
  ASSERT_TRUE(done);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(written(list), b.s);
  // Each byte is read again at most a few times, not once per later byte.
  EXPECT_LT(in.redone, long(b.s.size()) * 4) << "bytes " << b.s.size();
}

// The counts themselves are refused: the first two cases carry no records at all, so a reader that
// went on past the count would run out of input instead of reporting too many hints.
TEST(PskHintList, CountsBeyondWhatTheSuitesCanUseAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // null: accepted
  };
  Bytes many;
  many.u16(rfb::PskHintList::kMaxHints);
  for (int i = 0; i < rfb::PskHintList::kMaxHints; i++)
    many.raw(RfbTestClientV5::paramRecord("h", "k", {0x0602}));
  const std::vector<uint16_t> suites(rfb::PskHintList::kMaxHintSuites, 0x0602);
  const std::vector<uint16_t> tooManySuites(rfb::PskHintList::kMaxHintSuites + 1, 0x0602);
  const Case cases[] = {
      {"65535 hints announced", Bytes().u16(65535).s, "too many PSK hints"},
      {"one hint too many", Bytes().u16(rfb::PskHintList::kMaxHints + 1).s, "too many PSK hints"},
      {"the most hints", many.s, nullptr},
      {"the most suites", Bytes().u16(1).raw(RfbTestClientV5::paramRecord("h", "", suites)).s,
       nullptr},
      {"one suite too many",
       Bytes().u16(1).raw(RfbTestClientV5::paramRecord("h", "", tooManySuites)).s,
       "too many suites in a PSK hint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.bytes.data(), int(c.bytes.size()));
    rfb::PskHintList list;
    if (!c.error) {
      list.read(in);
      EXPECT_EQ(written(list), c.bytes);
      continue;
    }
    try {
      list.read(in);
      ADD_FAILURE() << "accepted";
    } catch (plat::ProtocolError& e) {
      EXPECT_NE(std::string(e.str()).find(c.error), std::string::npos) << e.str();
    }
    // Holds for the suite limit too, where the hint count was valid: the hint with too many suites
    // is not left in the list.
    EXPECT_TRUE(list.empty());
  }
}

TEST(PskHintList, ForSuiteKeepsTheMatchingHintsInOrder) {
  const std::string bytes = Bytes()
                                .u16(3)
                                .raw(RfbTestClientV5::paramRecord("a", "1", {0x0602, 0x0703}))
                                .raw(RfbTestClientV5::paramRecord("b", "2", {0x0F03}))
                                .raw(RfbTestClientV5::paramRecord("c", "3", {0x0703}))
                                .s;
  rfb::PskHintList list = readParams(bytes);
  // 0x0703 stands in the first and third hint, so "b" is left out and "a" stays before "c".
  rfb::PskHintList some = list.forSuite(0x0703);
  ASSERT_EQ(some.size(), 2u);
  EXPECT_STREQ(some[0].hintType.str(), "a");
  EXPECT_STREQ(some[1].hintType.str(), "c");
  EXPECT_TRUE(some[0].hint.isSecure());
  EXPECT_TRUE(list.forSuite(0x0202).empty());
}

TEST(NegotiationTranscript, BytesOfAKnownOffer) {
  rfb::PskHintList hints =
      readParams(Bytes().u16(1).raw(RfbTestClientV5::paramRecord("t", "K", {0x0602})).s);
  // The leading numbers 5 and 6 differ so that writing the two pairs in the wrong order would
  // change the bytes. The suites follow their count in the order given, 0x0303 first.
  plat::MBuf<uint8_t> t = rfb::writeNegotiationTranscript(5, 0, rfb::SecNums{{0x0303, 0x0202}},
                                                          true, hints, 6, 0, 0x0202);
  const std::string want = Bytes()
                               .u32(5)
                               .u32(0)
                               .u16(2)
                               .u16(0x0303)
                               .u16(0x0202)
                               .u8(1)
                               .u16(1)
                               .u8(1)
                               .raw("t")
                               .u16(1)
                               .raw("K")
                               .u16(1)
                               .u16(0x0602)
                               .u32(6)
                               .u32(0)
                               .u16(0x0202)
                               .s;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data()), size_t(t.length())), want);
  EXPECT_TRUE(t.isSecure());
}

TEST(SCipherFactoryMgr, ServerListDropsSuitesNotReadyKeepingOrder) {
  TestCipherFactoryMgr mgr(rfb::SecNums{{0x0703, 0x0303, 0x0202}});
  mgr.notReady = {0x0703};
  TestAuth auth;
  TestServerConnV5 conn(&mgr, &auth);
  rfb::SecNums list;
  // 0x0703 leads the list but is marked not ready; the other two must close up in their old order.
  mgr.suitesFor(list, rfb::PskHintList(), conn);
  EXPECT_EQ(list, (rfb::SecNums{{0x0303, 0x0202}}));
}

}  // namespace
}  // namespace rfbtest
