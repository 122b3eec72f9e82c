// Every generation-5 reader is a resumable step: a whole session whose
// every write reaches the server in two pieces (at each split point) or one
// byte at a time has exactly the effect of the undivided session. The
// session covers the suite offer with parameter records, the key exchange,
// key confirmation, method negotiation, ClientInit, a renegotiation and the
// messages after authentication, all through the authenticated records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "RfbTestUtil.h"
#include "rdr/InStream.h"
#include "rfb/Extension.h"
#include "rfb/PskHint.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

struct Outcome {
  std::string summary;
  std::vector<uint32_t> extension;
  size_t largestWrite = 0;
};

Outcome runSession(size_t splitAt, bool byteAtATime) {
  CountingExtension ext;  // outlives the connection
  MemServerV5 s;
  s.conn->rekey = true;
  s.start();
  RfbTestClientV5& c = s.client;
  c.splitAt = splitAt;
  c.byteAtATime = byteAtATime;
  V5Offer offer;
  offer.params = Bytes()
                     .u16(2)
                     .raw(RfbTestClientV5::paramRecord("pskhash-sha256", "0123456789", {0x0202}))
                     .raw(RfbTestClientV5::paramRecord("", "", {}))
                     .s;
  c.connect(offer);
  s.conn->enableExtension(&ext, true);
  WirePixelFormat pf;
  pf.bpp = 16;
  pf.depth = 16;
  pf.redMax = 31;
  pf.greenMax = 63;
  pf.blueMax = 31;
  pf.redShift = 11;
  pf.greenShift = 5;
  pf.blueShift = 0;
  c.setPixelFormat(pf);
  c.setEncodings({5, 0, 1, -239});
  c.updateRequest(true, 1, 2, 30, 40);
  c.keyEvent(true, 0x61);
  c.pointerEvent(3, 7, 9);
  c.cutText("clip board");
  c.sendMsg(Bytes().u16(17).str8("Viewer").u8(1).s);
  c.sendMsg(Bytes().u16(18).str8("Count").u16(7).u32(99).s);
  c.sendMsg(Bytes().u16(18).str8("Nobody").u32(1).u32(2).s);
  c.sendMsg(Bytes().u16(20).u32(0xabcdef).u8(0).s);
  c.requestRekey();
  // The extension's announcement comes first.
  for (;;) {
    std::string msg = c.readFramedMsg();
    if (msg.substr(0, 2) != std::string("\0\x16", 2)) continue;
    c.handleKeyMsg(msg);
    break;
  }
  c.keyEvent(false, 0x61);
  c.sendMsg(Bytes().u16(19).str8("done").u8(1).s);
  s.conn->drive();
  Outcome o{s.conn->summary(), ext.values, c.largestWrite};
  s.conn->disableExtensions();
  return o;
}

TEST(SProtoV5Split, SessionAtEverySplitPointAndByteByByte) {
  const Outcome whole = runSession(0, false);
  EXPECT_EQ(whole.summary.find("error"), std::string::npos) << whole.summary;
  EXPECT_NE(whole.summary.find("peer close 'done'"), std::string::npos) << whole.summary;
  EXPECT_NE(whole.summary.find("key 97 up"), std::string::npos) << whole.summary;
  EXPECT_EQ(whole.extension, (std::vector<uint32_t>{7, 99}));
  ASSERT_GT(whole.largestWrite, 1u);
  for (size_t k = 1; k < whole.largestWrite; k++) {
    SCOPED_TRACE("split at " + std::to_string(k));
    Outcome o = runSession(k, false);
    EXPECT_EQ(o.summary, whole.summary);
    EXPECT_EQ(o.extension, whole.extension);
  }
  Outcome o = runSession(0, true);
  EXPECT_EQ(o.summary, whole.summary) << "one byte at a time";
  EXPECT_EQ(o.extension, whole.extension);
}

}  // namespace
}  // namespace rfbtest

namespace rfbtest {
namespace {

// An offer trickled in byte by byte costs the server each byte once: the
// hints are stored as they arrive, and a count beyond what the suites can
// use ends the connection before anything is kept for it.
TEST(SProtoV5Split, TrickledOfferIsReadOnce) {
  struct Case {
    const char* name;
    std::string params;
    bool refused;
  };
  Bytes big;
  big.u16(rfb::PskHintList::kMaxHints);
  for (int i = 0; i < rfb::PskHintList::kMaxHints; i++)
    big.raw(RfbTestClientV5::paramRecord("pskhash-sha256", std::string(256, char('a' + i % 26)),
                                         {0x0602, 0x0202}));
  const Case cases[] = {
      {"65535 hints announced", Bytes().u16(65535).raw(std::string(8192, 'x')).s, true},
      {"the most hints, 8 KiB of them", big.s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemServerV5 s;
    s.start();
    s.client.versionHandshake();
    s.conn->drive();
    V5Offer offer;
    offer.params = c.params;
    s.client.byteAtATime = true;
    const auto t0 = std::chrono::steady_clock::now();
    try {
      s.client.sendOffer(offer);
    } catch (ClientError&) {
      // The server closed part-way.
    }
    s.conn->drive();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %zu bytes trickled in %.1f ms\n", c.name, c.params.size() + 37, ms);
    if (c.refused) {
      ASSERT_EQ(s.conn->closeErrors.size(), 1u) << s.conn->summary();
      EXPECT_NE(s.conn->closeErrors[0].find("too many PSK hints"), std::string::npos);
    } else {
      EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
      s.client.byteAtATime = false;
      EXPECT_EQ(s.client.readChoice(), RfbTestClientV5::kTestSuite);
      EXPECT_EQ(s.ciphers.lastCreated->hintsSeen, rfb::PskHintList::kMaxHints);
    }
    EXPECT_LT(ms, 5000.0);
  }
}

}  // namespace
}  // namespace rfbtest
