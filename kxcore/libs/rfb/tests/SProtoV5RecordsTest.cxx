// The data of the cipher-suite negotiation: the PSK hints of the viewer's
// offer, the suite table and the server's suite list.

#include <gtest/gtest.h>

#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/PskHint.h"
#include "rfb/cipherSuites.h"
#include "support/RfbTestClientV5.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

std::string written(const rfb::PskHintList& params) {
  rdr::MemOutStream out;
  params.write(out);
  return std::string(out.data(), size_t(out.length()));
}

rfb::PskHintList readParams(const std::string& bytes) {
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  rfb::PskHintList params;
  params.read(in);
  return params;
}

TEST(PskHintList, RecordsRoundTrip) {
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
  EXPECT_EQ(params[0].suites, (plat::SecNums{{0x0602, 0x0703}}));
  EXPECT_STREQ(params[1].hintType.str(), "");
  EXPECT_EQ(params[1].hint.length(), 0);
  EXPECT_TRUE(params[1].suites.empty());
  EXPECT_EQ(params[2].hint.length(), 300);
  EXPECT_EQ(written(params), bytes);
  EXPECT_EQ(written(rfb::PskHintList()), std::string(2, '\0'));
}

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
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(std::string(params[0].hintType.str()), c.kept);
    // Written back with the shorter name.
    EXPECT_EQ(written(params),
              Bytes().u16(1).raw(RfbTestClientV5::paramRecord(c.kept, "k", {0x0202})).s);
  }
}

TEST(CipherSuites, NamesAndAlgorithms) {
  struct Case {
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

TEST(SCipherFactoryMgr, ServerListDropsSuitesNotReadyKeepingOrder) {
  TestCipherFactoryMgr mgr(plat::SecNums{{0x0703, 0x0303, 0x0202}});
  mgr.notReady = {0x0703};
  TestAuthProtoFactory auth;
  TestServerConnV5 conn(&mgr, &auth);
  plat::SecNums list;
  mgr.suitesFor(list, rfb::PskHintList(), conn);
  EXPECT_EQ(list, (plat::SecNums{{0x0303, 0x0202}}));
}

}  // namespace
}  // namespace rfbtest
