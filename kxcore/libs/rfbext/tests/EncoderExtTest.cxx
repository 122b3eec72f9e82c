#include <gtest/gtest.h>

#include "ExtTestServer.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/encodingNames.h"
#include "rfbext/SEncoderConfigExtension.h"
#include "rfbext/SEncodingListExt.h"

namespace rfbext {
namespace {

using rfbtest::Bytes;

int jpegQuality(ExtTestServer& s) {
  auto* jpeg = dynamic_cast<rfb::JpegEncoder*>(s.writer()->getEncoder(rfb::kEncodingJPEG));
  return jpeg ? jpeg->getQuality() : -1;
}

std::string jpegQualityMsg(uint32_t quality) {
  return Bytes().u16(21).u16(1).u32(quality).s;
}

TEST(EncoderConfig, JpegQualityChangesOnlyThatConnection) {
  SEncoderConfigExtension ext;
  ExtTestServer a, b;
  a.conn->enableExtension(&ext, true);
  b.conn->enableExtension(&ext, true);
  const int before = jpegQuality(b);
  ASSERT_NE(before, 80);
  a.feed(extensionMsg("EncoderConfig", jpegQualityMsg(80)));
  EXPECT_EQ(jpegQuality(a), 80);
  EXPECT_EQ(jpegQuality(b), before);
  EXPECT_FALSE(a.conn->isClosed());
  EXPECT_EQ(ext.pendingCount(), 0u);
}

// Every split point of the message: the same quality, and the connection
// reads the next message normally.
TEST(EncoderConfig, MessageFedAtEverySplitPoint) {
  const std::string msg = extensionMsg("EncoderConfig", jpegQualityMsg(42)) +
                          extensionMsg("EncoderConfig", jpegQualityMsg(7));
  SEncoderConfigExtension ext;
  for (size_t cut = 1; cut < msg.size(); cut++) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    ExtTestServer s;
    s.conn->enableExtension(&ext, true);
    s.feed(msg.substr(0, cut));
    s.feed(msg.substr(cut));
    EXPECT_EQ(jpegQuality(s), 7);
    EXPECT_FALSE(s.conn->isClosed());
    EXPECT_EQ(ext.pendingCount(), 0u);
  }
}

// One byte at a time: the retry continues with the stored encoder.
TEST(EncoderConfig, QualityArrivingLaterKeepsTheEncoder) {
  SEncoderConfigExtension ext;
  ExtTestServer s;
  s.conn->enableExtension(&ext, true);
  const std::string msg = extensionMsg("EncoderConfig", jpegQualityMsg(55));
  // Everything up to the quality bytes: the encoder is remembered.
  s.feed(msg.substr(0, msg.size() - 2));
  EXPECT_EQ(ext.pendingCount(), 1u);
  s.feed(msg.substr(msg.size() - 2));
  EXPECT_EQ(ext.pendingCount(), 0u);
  EXPECT_EQ(jpegQuality(s), 55);
}

TEST(EncoderConfig, BadQualityClosesOnlyThatConnection) {
  SEncoderConfigExtension ext;
  ExtTestServer a, b;
  a.conn->enableExtension(&ext, true);
  b.conn->enableExtension(&ext, true);
  a.feed(extensionMsg("EncoderConfig", jpegQualityMsg(101)));
  EXPECT_TRUE(a.conn->isClosed());
  ASSERT_EQ(a.conn->closeErrors.size(), 1u);
  EXPECT_NE(a.conn->closeErrors[0].find("ProtocolError"), std::string::npos)
      << a.conn->closeErrors[0];
  EXPECT_EQ(ext.pendingCount(), 0u);
  b.feed(extensionMsg("EncoderConfig", jpegQualityMsg(30)));
  EXPECT_FALSE(b.conn->isClosed());
  EXPECT_EQ(jpegQuality(b), 30);
}

// Encodings without settings, or without an encoder, read only the
// encoding number; the next message follows normally.
TEST(EncoderConfig, EncodingsWithoutSettings) {
  struct Case {
    const char* name;
    int encoding;
    const char* line;  // logged by the extension
  };
  const Case cases[] = {{"ZRLE", rfb::kEncodingZRLE, "configured ZRLE"},
                        {"unknown", 3, "unknown encoding 3"},
                        {"raw", 0, "configured Raw"}};
  SEncoderConfigExtension ext;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtTestServer s;
    s.conn->enableExtension(&ext, true);
    plattest::LogCapture log({"EncoderCfg"}, 1000);
    s.feed(extensionMsg("EncoderConfig", Bytes().u16(uint16_t(c.encoding)).s) +
           extensionMsg("EncoderConfig", jpegQualityMsg(12)));
    EXPECT_FALSE(s.conn->isClosed());
    EXPECT_EQ(ext.pendingCount(), 0u);
    EXPECT_EQ(jpegQuality(s), 12);
    EXPECT_TRUE(log.has(std::string("EncoderCfg: ") + c.line)) << testing::PrintToString(log.lines);
  }
}

TEST(EncoderConfig, WithdrawalForgetsUnfinishedConfiguration) {
  SEncoderConfigExtension ext;
  ExtTestServer s;
  s.conn->enableExtension(&ext, true);
  const std::string msg = extensionMsg("EncoderConfig", jpegQualityMsg(55));
  s.feed(msg.substr(0, msg.size() - 1));
  ASSERT_EQ(ext.pendingCount(), 1u);
  s.conn->enableExtension(&ext, false);
  EXPECT_EQ(ext.pendingCount(), 0u);
}

// The payload the viewer gets for the registered encodings.
std::string listPayload() {
  Bytes b;
  b.u32(7);
  for (int e : {0, 5, 15, 16, 21, 22, 24})
    b.s32(e);
  return b.s;
}

TEST(EncodingList, SentWhenPeerEnablesItByVersion) {
  struct Case {
    int major, minor;
    bool sent;
  };
  const Case cases[] = {{4, 0, true}, {5, 0, true}, {6, -1, true}, {6, 0, false}};
  SEncodingListExt ext;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    ExtTestServer s;
    s.conn->enableExtension(&ext, true);
    s.out();
    s.conn->majorVersion = c.major;
    s.conn->minorVersion = c.minor;
    s.conn->peerExtensionEnabled("EncodingList", true);
    const std::string out = s.out();
    if (c.sent) {
      EXPECT_NE(out.find(Bytes().str8("EncodingList").raw(listPayload()).s), std::string::npos);
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(EncodingList, OtherNamesAndDisablingSendNothing) {
  SEncodingListExt ext;
  ExtTestServer s;
  s.conn->enableExtension(&ext, true);
  s.out();
  s.conn->peerExtensionEnabled("Other", true);
  s.conn->peerExtensionEnabled("EncodingList", false);
  EXPECT_EQ(s.out(), "");
}

// The viewer's EnableExtension message, fed at every split point.
TEST(EncodingList, ViewerEnableFedAtEverySplitPoint) {
  const std::string msg = rfbtest::Bytes::framed(Bytes().u16(17).str8("EncodingList").u8(1).s);
  SEncodingListExt ext;
  for (size_t cut = 1; cut < msg.size(); cut++) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    ExtTestServer s;
    s.conn->enableExtension(&ext, true);
    s.out();
    s.feed(msg.substr(0, cut));
    s.feed(msg.substr(cut));
    const std::string out = s.out();
    EXPECT_NE(out.find(listPayload()), std::string::npos);
    EXPECT_FALSE(s.conn->isClosed());
  }
}

}  // namespace
}  // namespace rfbext
