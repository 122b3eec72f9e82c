#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "rtp/SdpMedia.h"

namespace {

using Fb = rtp::SdpRtcpFb;
using Params = std::map<std::string, std::string>;
const std::nullopt_t none = std::nullopt;

struct CommonFbCase {
  const char* what;
  std::vector<Fb> a, b, common;
};

const CommonFbCase kCommonFbs[] = {
    {"both empty", {}, {}, {}},
    {"one empty", {{-1, "nack", none, none}}, {}, {}},
    {"same entry once", {{96, "nack", none, none}}, {{96, "nack", none, none}},
     {{96, "nack", none, none}}},
    {"other payload type", {{96, "nack", none, none}}, {{97, "nack", none, none}}, {}},
    {"* of a covers b's type", {{-1, "nack", none, none}}, {{97, "nack", none, none}},
     {{97, "nack", none, none}}},
    {"* of b covers a's type", {{97, "nack", none, none}}, {{-1, "nack", none, none}},
     {{97, "nack", none, none}}},
    {"b's entries first, then a's",
     {{-1, "ccm", "fir", none}, {96, "nack", none, none}},
     {{96, "ccm", "fir", none}, {-1, "nack", none, none}},
     {{96, "ccm", "fir", none}, {96, "nack", none, none}}},  // each "*" narrowed by the other
    {"param must match", {{-1, "nack", "pli", none}}, {{-1, "nack", none, none}}, {}},
    {"rest must match", {{-1, "ccm", "pause", "nowait"}}, {{-1, "ccm", "pause", none}}, {}},
    {"rest matches", {{-1, "ccm", "pause", "nowait"}}, {{96, "ccm", "pause", "nowait"}},
     {{96, "ccm", "pause", "nowait"}}},
    {"repeats in b added once", {{-1, "nack", none, none}},
     {{96, "nack", none, none}, {96, "nack", none, none}}, {{96, "nack", none, none}}},
    {"types compare exactly", {{-1, "NACK", none, none}}, {{-1, "nack", none, none}}, {}},
};

TEST(SdpRtcpFb, CommonEntriesOfTwoLists) {
  for (const CommonFbCase& c : kCommonFbs) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rtp::commonRtcpFbs(c.a, c.b), c.common);
  }
}

struct FmtpCase {
  const char* text;
  Params params;
};

const FmtpCase kFmtps[] = {
    {"stereo=1; useinbandfec=1;x;stereo=0", {{"stereo", "0"}, {"useinbandfec", "1"}}},
    {"", {}},
    {";;;", {}},
    {"enc=16,1;pf=24/32,le,255,16,255,8,255,0",
     {{"enc", "16,1"}, {"pf", "24/32,le,255,16,255,8,255,0"}}},
    {" \t\r\na=1\r\n\t ;b=2", {{"a", "1"}, {"b", "2"}}},
    {"a = 1", {{"a ", " 1"}}},  // trimmed as a piece, not around "="
    {"a=b=c", {{"a", "b=c"}}},
    {"a=", {{"a", ""}}},
    {"=1", {{"", "1"}}},
    {"A=1;a=2", {{"A", "1"}, {"a", "2"}}},
};

TEST(SdpMedia, ParsesFmtpParameters) {
  for (const FmtpCase& c : kFmtps) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rtp::parseFmtpParams(c.text), c.params);
  }
}

TEST(SdpMedia, BadAttrNamesTheAttribute) {
  const char* names[] = {"rtpmap:", "fmtp:", "rtcp-fb:"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    try {
      rtp::throwBadSdpAttr(n);
      ADD_FAILURE() << "returned";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()), std::string("Bad SDP ") + n + " attr");
    }
  }
}

TEST(SdpMedia, IsRtpComparesTypeAndProtoExactly) {
  struct {
    const char* type;
    const char* proto;
    bool rtp;
  } cases[] = {
      {"video", "RTP/AVPF", true},   {"audio", "RTP/AVP", true},
      {"video", "RTP/SAVPF", false}, {"application", "RTP/AVP", false},
      {"Video", "RTP/AVPF", false},  {"video", "rtp/avpf", false},
      {"video", "TCP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.proto);
    rtp::SdpMedia m;
    m.type = c.type;
    m.proto = c.proto;
    EXPECT_EQ(m.isRtp(), c.rtp);
  }
}

rtp::MediaFormat fmt(int pt, const char* name, int clock, std::optional<std::string> params = none,
                     std::optional<std::string> fmtp = none) {
  rtp::MediaFormat f;
  f.payloadType = pt;
  if (name) f.encodingName = name;
  f.clockRate = clock;
  f.encodingParams = params;
  f.fmtp = fmtp;
  return f;
}

TEST(SdpMedia, FormatsConflictOnSharedPayloadTypes) {
  rtp::SdpMedia m;
  m.formats = {fmt(96, "RFB", 100000, none, "enc=16"), fmt(111, "opus", 48000, "2"),
               fmt(0, nullptr, -1)};
  struct {
    const char* what;
    std::vector<rtp::MediaFormat> other;
    bool conflict;
  } cases[] = {
      {"none shared", {fmt(97, "H264", 90000)}, false},
      {"same", {fmt(96, "RFB", 100000)}, false},
      {"fmtp not compared", {fmt(96, "RFB", 100000, none, "enc=5")}, false},
      {"other name", {fmt(96, "VP8", 100000)}, true},
      {"other clock rate", {fmt(96, "RFB", 90000)}, true},
      {"params added", {fmt(96, "RFB", 100000, "1")}, true},
      {"params dropped", {fmt(111, "opus", 48000)}, true},
      {"name where none was", {fmt(0, "PCMU", -1)}, true},
      {"second entry conflicts", {fmt(97, "x", 1), fmt(111, "opus", 48000, "1")}, true},
      {"empty list", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m.formatsConflict(c.other), c.conflict);
  }
  EXPECT_EQ(m.findFormat(111), &m.formats[1]);
  EXPECT_EQ(m.findFormat(112), nullptr);
}

TEST(SdpMedia, RejectedCopyKeepsOnlyTheFormatsAndMid) {
  rtp::SdpMedia m;
  m.type = "audio";
  m.proto = "RTP/AVPF";
  m.mid = "1";
  m.port = 9;
  m.direction = rtp::SdpMedia::kSendOnly;
  m.lines = {"b=AS:64"};
  m.attributes = {"rtcp-mux"};
  m.formats = {fmt(111, "opus", 48000, "2", "stereo=1")};
  m.rtcpFbs = {{-1, "nack", none, none}};
  m.ssrcs = {{5, "c", {"msid:a"}}};
  rtp::SdpMedia r = m.rejectedCopy();
  rtp::SdpMedia expected;
  expected.type = "audio";
  expected.proto = "RTP/AVPF";
  expected.mid = "1";
  expected.port = 0;
  expected.direction = rtp::SdpMedia::kInactive;
  expected.formats = m.formats;
  EXPECT_EQ(r, expected);
}

TEST(SdpMedia, AttributesAndSsrcs) {
  rtp::SdpMedia m;
  m.attributes = {"rtcp-mux", "extmap:1 x"};
  m.ssrcs = {{5, "c", {}}, {4294967295u, "d", {}}};
  EXPECT_TRUE(m.hasAttribute("rtcp-mux"));
  EXPECT_FALSE(m.hasAttribute("rtcp"));
  EXPECT_FALSE(m.hasAttribute("extmap:1"));
  EXPECT_TRUE(m.hasSsrc(4294967295u));
  EXPECT_FALSE(m.hasSsrc(6));
  const char* names[] = {"inactive", "sendonly", "recvonly", "sendrecv"};
  for (int d = 0; d < 4; d++) EXPECT_STREQ(rtp::SdpMedia::directionName(d), names[d]);
  EXPECT_EQ(rtp::SdpMedia::directionName(4), nullptr);
  EXPECT_EQ(rtp::SdpMedia::directionName(-1), nullptr);
}

}  // namespace
