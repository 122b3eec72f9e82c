#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScopedParam.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "rdr/MemOutStream.h"
#include "rtp/SdpSession.h"

namespace {

plat::LogSrc dumpLog("SdpDumpTest");

// A viewer's offer that passes every check: one video section that sends.
const std::string kHead = "v=0\r\no=- 123 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
const std::string kVideo =
    "m=video 9 RTP/AVPF 96\r\n"
    "a=mid:0\r\n"
    "a=rtpmap:96 RFB/100000\r\n"
    "a=ssrc:1 cname:x\r\n"
    "a=sendrecv\r\n"
    "a=rtcp-mux\r\n";
const std::string kOffer = kHead + "a=group:BUNDLE 0\r\n" + kVideo;

// A session with one media section whose "m=" line and attributes are given.
std::string withMedia(const std::string& mLine, const std::string& attrs) {
  return kHead + "a=group:BUNDLE 0\r\n" + mLine + "\r\na=mid:0\r\n" + attrs;
}

// Runs f and returns the text of the plat::Exception it raises ("" when it
// raises none); numeric tells whether it was a plat::BadNum.
template <class F>
std::string failure(F f, bool* numeric = nullptr) {
  try {
    f();
  } catch (const plat::BadNum& e) {
    if (numeric) *numeric = true;
    return e.message();
  } catch (const plat::Exception& e) {
    if (numeric) *numeric = false;
    return e.message();
  }
  return "";
}

struct RefusalCase {
  const char* what;
  std::string text;
  const char* message;
  bool numeric;  // raised as plat::BadNum
};

const RefusalCase kParseRefusals[] = {
    {"empty text", "", "Missing SDP line v=", false},
    {"version 1", "v=1\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0", "Bad SDP version", false},
    {"version not a number", "v=x\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0", "Bad SDP version",
     true},
    {"version -0", "v=-0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0", "Bad SDP version", true},
    {"bare LF ends no line", "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0", "Bad SDP version", true},
    {"no o= after v=", "v=0\r\ns=-\r\nt=0 0", "Missing SDP line o=", false},
    {"o= with three fields", "v=0\r\no=- 1 1\r\ns=-\r\nt=0 0", "Bad SDP line o=", false},
    {"o= with an empty rest", "v=0\r\no=- 1 1 \r\ns=-\r\nt=0 0", "Bad SDP line o=", false},
    {"o= with a negative version", "v=0\r\no=- 1 -2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0",
     "Bad SDP line o=", true},
    {"o= with a signed id", "v=0\r\no=- +1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0", "Bad SDP line o=",
     true},
    {"o= id above 64 bits", "v=0\r\no=- 18446744073709551616 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0",
     "Bad SDP line o=", true},
    {"o= version with a tail", "v=0\r\no=- 1 2x IN IP4 0.0.0.0\r\ns=-\r\nt=0 0",
     "Bad SDP line o=", true},
    {"no s=", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\nt=0 0", "Missing SDP line s=", false},
    {"empty s=", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=\r\nt=0 0", "Bad SDP line s=", false},
    {"no t=", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0", "Missing SDP line t=",
     false},
    {"c= after t=", kHead + "c=IN IP4 0.0.0.0\r\n", "Trailing SDP data", false},
    {"u= after c=", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nu=x\r\nt=0 0",
     "Missing SDP line t=", false},
    {"text after the last section", kOffer + "x=1", "Trailing SDP data", false},
    {"two CR LF at the end", kOffer + "\r\n", "Trailing SDP data", false},
    {"media c= after b=", kOffer + "m=audio 9 RTP/AVPF 111\r\nb=AS:1\r\nc=IN IP4 0.0.0.0\r\n",
     "Trailing SDP data", false},
    {"port with a count", withMedia("m=video 9/2 RTP/AVPF 96", ""), "Bad SDP line m= port", true},
    {"port 65536", withMedia("m=video 65536 RTP/AVPF 96", ""), "Bad SDP line m= port", true},
    {"port -1", withMedia("m=video -1 RTP/AVPF 96", ""), "Bad SDP line m= port", true},
    {"no port", withMedia("m=video", ""), "Bad SDP line m= port", true},
    {"no format", withMedia("m=video 9 RTP/AVPF", ""), "Bad SDP line m=", false},
    {"payload type 128", withMedia("m=video 9 RTP/AVPF 128", ""), "Bad SDP payload type", true},
    {"payload type a word", withMedia("m=video 9 RTP/AVPF rfb", ""), "Bad SDP payload type",
     true},
    {"payload type -1", withMedia("m=video 9 RTP/AVPF -1", ""), "Bad SDP payload type", true},
    {"payload type of a blank", withMedia("m=video 9 RTP/AVPF 96 ", ""), "Bad SDP payload type",
     true},
    {"non-RTP format above 31 bits", withMedia("m=application 9 TCP 2147483648", ""),
     "Bad SDP payload type", true},
    {"rtpmap of an unlisted type", withMedia("m=video 9 RTP/AVPF 96", "a=rtpmap:97 RFB/100000\r\n"),
     "Bad SDP rtpmap: attr", false},
    {"second rtpmap", withMedia("m=audio 9 RTP/AVPF 96", "a=rtpmap:96 opus/48000\r\na=rtpmap:96 L16/48000\r\n"),
     "Duplicate SDP rtpmap: attr", false},
    {"rtpmap without clock rate", withMedia("m=audio 9 RTP/AVPF 96", "a=rtpmap:96 opus\r\n"),
     "Bad SDP rtpmap: attr", false},
    {"rtpmap with an empty clock rate", withMedia("m=audio 9 RTP/AVPF 96", "a=rtpmap:96 opus/\r\n"),
     "Bad SDP rtpmap: attr", true},
    {"rtpmap clock rate above 31 bits",
     withMedia("m=audio 9 RTP/AVPF 96", "a=rtpmap:96 opus/2147483648\r\n"), "Bad SDP rtpmap: attr",
     true},
    {"rtpmap with nothing after the type", withMedia("m=audio 9 RTP/AVPF 96", "a=rtpmap:96\r\n"),
     "Bad SDP rtpmap: attr", false},
    {"rtpmap type a word", withMedia("m=audio 9 RTP/AVPF 96", "a=rtpmap:x opus/48000\r\n"),
     "Bad SDP rtpmap: attr", true},
    {"fmtp of an unlisted type", withMedia("m=video 9 RTP/AVPF 96", "a=fmtp:97 enc=16\r\n"),
     "Bad SDP fmtp: attr", false},
    {"second fmtp", withMedia("m=video 9 RTP/AVPF 96", "a=fmtp:96 enc=16\r\na=fmtp:96 enc=5\r\n"),
     "Duplicate SDP fmtp: attr", false},
    {"rtcp-fb of an unlisted type", withMedia("m=video 9 RTP/AVPF 96", "a=rtcp-fb:97 nack\r\n"),
     "Bad SDP rtcp-fb: attr", false},
    {"rtcp-fb without type", withMedia("m=video 9 RTP/AVPF 96", "a=rtcp-fb:96\r\n"),
     "Bad SDP rtcp-fb: attr", false},
    {"rtcp-fb with an empty type", withMedia("m=video 9 RTP/AVPF 96", "a=rtcp-fb:96 \r\n"),
     "Bad SDP rtcp-fb: attr", false},
    {"ssrc with only msid", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1 msid:a b\r\n"),
     "Missing SDP ssrc: cname: attr", false},
    {"second cname", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1 cname:a\r\na=ssrc:1 cname:b\r\n"),
     "Repeated SDP ssrc: cname: attr", false},
    {"ssrc with nothing after it", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1\r\n"),
     "Truncated SDP attr", false},
    {"ssrc with only a blank after it", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1 \r\n"),
     "Truncated SDP attr", false},
    {"ssrc -1", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:-1 cname:x\r\n"), "Bad SDP ssrc: attr",
     true},
    {"ssrc 2^32", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:4294967296 cname:x\r\n"),
     "Bad SDP ssrc: attr", true},
    {"ssrc with a sign", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:+1 cname:x\r\n"),
     "Bad SDP ssrc: attr", true},
    {"ssrc in hexadecimal", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:0x10 cname:x\r\n"),
     "Bad SDP ssrc: attr", true},
    {"text too long", kOffer + "a=x" + std::string(rtp::SdpSession::kMaxTextLength, 'x'),
     "SDP text too long", false},
};

TEST(SdpSession, ParseRefusesWithFixedTexts) {
  for (const RefusalCase& c : kParseRefusals) {
    SCOPED_TRACE(c.what);
    bool numeric = false;
    EXPECT_EQ(failure([&] { rtp::SdpSession::parse(c.text); }, &numeric), c.message);
    EXPECT_EQ(numeric, c.numeric);
  }
}

struct AcceptCase {
  const char* what;
  std::string text;
};

const AcceptCase kAccepted[] = {
    {"a final CR LF", kOffer},
    {"no final CR LF", kOffer.substr(0, kOffer.size() - 2)},
    {"s= of one blank", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns= \r\nt=0 0"},
    {"version 00", "v=00\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0"},
    {"every session line in order",
     "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\ni=x\r\nu=x\r\ne=x\r\ne=y\r\np=x\r\nc=x\r\nb=x\r\n"
     "t=0 0\r\nr=x\r\nt=1 2\r\nr=y\r\nr=z\r\nz=x\r\nk=x"},
    {"TCP format 1000", withMedia("m=application 9 TCP 1000", "")},
    {"largest ids", "v=0\r\no=- 18446744073709551615 18446744073709551615 x\r\ns=-\r\nt=0 0"},
    {"rtcp-fb * for any formats", withMedia("m=video 9 RTP/AVPF 96 97", "a=rtcp-fb:* nack pli\r\n")},
    {"cname before msid", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1 cname:c\r\na=ssrc:1 msid:a b\r\n")},
    {"cname after msid", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1 msid:a b\r\na=ssrc:1 cname:c\r\n")},
    {"largest ssrc", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:4294967295 cname:c\r\n")},
    {"fmtp without blank stores nothing", withMedia("m=video 9 RTP/AVPF 96", "a=fmtp:96\r\n")},
};

TEST(SdpSession, ParseAcceptsTheDialectsEdges) {
  for (const AcceptCase& c : kAccepted) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure([&] { rtp::SdpSession::parse(c.text); }), "");
  }
}

TEST(SdpSession, ParseFillsTheModel) {
  rtp::SdpSession s = rtp::SdpSession::parse(
      "v=0\r\no=alice 123 2 IN IP4 10.0.0.1\r\ns= \r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "a=group:BUNDLE 0 1\r\na=ice-lite\r\n"
      "m=video 9 RTP/AVPF 96 97\r\nb=AS:100\r\n"
      "a=mid:0\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16; pf=x\r\n"
      "a=rtcp-fb:* nack\r\na=rtcp-fb:96 ccm fir\r\na=rtcp-fb:97 ccm pause nowait x\r\n"
      "a=ssrc:7 msid:a b\r\na=ssrc:7 cname:c\r\na=ssrc:8 cname:d\r\na=sendonly\r\na=rtcp-mux\r\n"
      "m=audio 0 RTP/AVPF 111\r\na=rtpmap:111 opus/48000/2\r\na=bundle-only\r\n");
  EXPECT_EQ(s.version, 0);
  EXPECT_EQ(s.username, "alice");
  EXPECT_EQ(s.sessionId, 123u);
  EXPECT_EQ(s.sessionVersion, 2u);
  EXPECT_EQ(s.origin, "IN IP4 10.0.0.1");
  EXPECT_EQ(s.sessionName, " ");
  EXPECT_EQ(s.lines, (std::vector<std::string>{"c=IN IP4 0.0.0.0", "t=0 0"}));
  EXPECT_EQ(s.attributes, (std::vector<std::string>{"ice-lite"}));
  ASSERT_EQ(s.groups.size(), 1u);
  EXPECT_EQ(s.groups[0], (rtp::SdpGroup{"BUNDLE", {"0", "1"}}));
  ASSERT_EQ(s.media.size(), 2u);

  const rtp::SdpMedia& v = s.media[0];
  EXPECT_EQ(v.type, "video");
  EXPECT_EQ(v.proto, "RTP/AVPF");
  EXPECT_EQ(v.port, 9);
  EXPECT_EQ(v.mid, "v");  // the later one replaces
  EXPECT_EQ(v.direction, rtp::SdpMedia::kSendOnly);
  EXPECT_EQ(v.lines, (std::vector<std::string>{"b=AS:100"}));
  EXPECT_EQ(v.attributes, (std::vector<std::string>{"rtcp-mux"}));
  ASSERT_EQ(v.formats.size(), 2u);
  EXPECT_EQ(v.formats[0], (rtp::MediaFormat{96, 100000, "RFB", std::nullopt, "enc=16; pf=x"}));
  EXPECT_EQ(v.formats[1], (rtp::MediaFormat{97, -1, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_EQ(v.rtcpFbs.size(), 3u);
  EXPECT_EQ(v.rtcpFbs[0], (rtp::SdpRtcpFb{-1, "nack", std::nullopt, std::nullopt}));
  EXPECT_EQ(v.rtcpFbs[1], (rtp::SdpRtcpFb{96, "ccm", "fir", std::nullopt}));
  EXPECT_EQ(v.rtcpFbs[2], (rtp::SdpRtcpFb{97, "ccm", "pause", "nowait x"}));
  ASSERT_EQ(v.ssrcs.size(), 2u);
  EXPECT_EQ(v.ssrcs[0], (rtp::SdpSsrc{7, "c", {"msid:a b"}}));
  EXPECT_EQ(v.ssrcs[1], (rtp::SdpSsrc{8, "d", {}}));
  EXPECT_EQ(v.trackId, (std::array<uint8_t, 16>{}));

  const rtp::SdpMedia& a = s.media[1];
  EXPECT_FALSE(a.mid);
  EXPECT_EQ(a.port, 0);
  EXPECT_EQ(a.direction, rtp::SdpMedia::kSendRecv);
  EXPECT_EQ(a.formats[0], (rtp::MediaFormat{111, 48000, "opus", "2", std::nullopt}));
  EXPECT_TRUE(a.hasAttribute("bundle-only"));

  EXPECT_EQ(s.allSsrcs(), (std::vector<uint32_t>{7, 8}));
  EXPECT_TRUE(s.hasSsrc(8));
  EXPECT_FALSE(s.hasSsrc(9));
}

// Checks on descriptions that parse: which check refuses and with what.
struct CheckCase {
  const char* what;
  std::string text;
  const char* bundle;  // checkBundle's failure, "" for none
  const char* ports;   // checkPorts's failure
};

const CheckCase kChecks[] = {
    {"the valid offer", kOffer, "", ""},
    {"no group", kHead + kVideo, "Unsupported SDP: no BUNDLE group", ""},
    {"group of other semantics", kHead + "a=group:LS 0\r\n" + kVideo,
     "Unsupported SDP: no BUNDLE group", ""},
    {"lower-case bundle", kHead + "a=group:bundle 0\r\n" + kVideo,
     "Unsupported SDP: no BUNDLE group", ""},
    {"two BUNDLE groups", kHead + "a=group:BUNDLE 0\r\na=group:BUNDLE\r\n" + kVideo,
     "Unsupported SDP: duplicate BUNDLE group", ""},
    {"MID without media", kHead + "a=group:BUNDLE 0 1\r\n" + kVideo,
     "Bad SDP: missing media for mid", ""},
    {"two sections of one MID", kOffer + kVideo, "Bad SDP: duplicate media for MID", ""},
    {"no rtcp-mux", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1 cname:x\r\n"),
     "Unsupported SDP: no RTCP-mux", ""},
    {"sendrecv without ssrc", withMedia("m=video 9 RTP/AVPF 96", "a=rtcp-mux\r\n"),
     "No RTP SSRC mapping", ""},
    {"sendonly without ssrc", withMedia("m=video 9 RTP/AVPF 96", "a=sendonly\r\na=rtcp-mux\r\n"),
     "No RTP SSRC mapping", ""},
    {"recvonly without ssrc", withMedia("m=video 9 RTP/AVPF 96", "a=recvonly\r\na=rtcp-mux\r\n"),
     "", ""},
    {"inactive without ssrc", withMedia("m=video 9 RTP/AVPF 96", "a=inactive\r\na=rtcp-mux\r\n"),
     "", ""},
    {"non-RTP section needs neither", withMedia("m=application 9 UDP/DTLS/SCTP 5000", ""), "",
     ""},
    {"RTP/SAVPF is not RTP media here", withMedia("m=video 9 RTP/SAVPF 96", ""), "", ""},
    {"section outside the group unchecked", kOffer + "m=audio 9 RTP/AVPF 111\r\n", "", ""},
    {"port 0", withMedia("m=video 0 RTP/AVPF 96", "a=ssrc:1 cname:x\r\na=rtcp-mux\r\n"), "",
     "Bad SDP port"},
    {"port 0 outside the group", kOffer + "m=audio 0 RTP/AVPF 111\r\n", "", "Bad SDP port"},
    {"port 0 bundle-only",
     withMedia("m=video 0 RTP/AVPF 96", "a=ssrc:1 cname:x\r\na=rtcp-mux\r\na=bundle-only\r\n"), "",
     ""},
};

TEST(SdpSession, OfferChecksRefuseWithFixedTexts) {
  for (const CheckCase& c : kChecks) {
    SCOPED_TRACE(c.what);
    rtp::SdpSession s = rtp::SdpSession::parse(c.text);
    EXPECT_EQ(failure([&] { s.checkBundle(); }), c.bundle);
    EXPECT_EQ(failure([&] { s.checkPorts(); }), c.ports);
  }
}

TEST(SdpSession, FindMediaByMid) {
  rtp::SdpSession s = rtp::SdpSession::parse(kOffer + "m=audio 9 RTP/AVPF 111\r\na=mid:1\r\n" +
                                             "m=audio 9 RTP/AVPF 111\r\n");
  EXPECT_EQ(s.findMedia("1", true), &s.media[1]);
  EXPECT_EQ(s.findMedia("2", false), nullptr);
  EXPECT_EQ(failure([&] { s.findMedia("2", true); }), "Bad SDP: missing media for mid");
  EXPECT_EQ(s.findMedia("", false), nullptr);  // the section without MID has none, not ""
  s.media[2].mid = "1";
  EXPECT_EQ(failure([&] { s.findMedia("1", false); }), "Bad SDP: duplicate media for MID");
}

// The server's offer of one video section, and answers to it.
const std::string kServerOffer =
    "v=0\r\no=- 77 3 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
    "a=group:BUNDLE v\r\n"
    "m=video 9 RTP/AVPF 96 97\r\na=mid:v\r\n"
    "a=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16\r\na=rtpmap:97 L16/48000/2\r\n"
    "a=rtcp-fb:* nack\r\na=rtcp-fb:96 ccm fir\r\na=rtcp-fb:96 ccm pause nowait\r\n"
    "a=ssrc:5 cname:srv\r\na=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize";

std::string answer(const std::string& o, const std::string& group, const std::string& mLine,
                   const std::string& attrs) {
  return "v=0\r\no=" + o + " IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:" + group + "\r\n" + mLine +
         "\r\n" + attrs;
}

struct AnswerCase {
  const char* what;
  std::string text;
  const char* failure;
};

const char kMismatch[] = "Mismatched SDP answer";
const std::string kM = "m=video 9 RTP/AVPF 96";
const std::string kMidOnly = "a=mid:v\r\n";
const std::string kMid = kMidOnly + "a=rtpmap:96 RFB/100000\r\n";

const AnswerCase kAnswers[] = {
    {"recvonly", answer("- 77 3", "BUNDLE v", kM, kMid + "a=recvonly\r\na=rtcp-mux\r\n"), ""},
    {"inactive", answer("- 77 3", "BUNDLE v", kM, kMid + "a=inactive\r\n"), ""},
    {"sendonly to sendonly", answer("- 77 3", "BUNDLE v", kM, kMid + "a=sendonly\r\n"), kMismatch},
    {"sendrecv to sendonly", answer("- 77 3", "BUNDLE v", kM, kMid), kMismatch},
    {"other session id", answer("- 78 3", "BUNDLE v", kM, kMid + "a=recvonly\r\n"), kMismatch},
    {"other session version", answer("- 77 4", "BUNDLE v", kM, kMid + "a=recvonly\r\n"),
     kMismatch},
    {"MID not offered in the group", answer("- 77 3", "BUNDLE v w", kM, kMid + "a=recvonly\r\n"),
     kMismatch},
    {"empty group", answer("- 77 3", "BUNDLE", kM, kMid + "a=recvonly\r\n"), ""},
    {"no group", "v=0\r\no=- 77 3 x\r\ns=-\r\nt=0 0\r\n" + kM + "\r\n" + kMid + "a=recvonly",
     "Unsupported SDP: no BUNDLE group"},
    {"second section", answer("- 77 3", "BUNDLE v", kM, kMid + "a=recvonly\r\n" + kM + "\r\n"),
     kMismatch},
    {"other media type", answer("- 77 3", "BUNDLE v", "m=audio 9 RTP/AVPF 96", kMid + "a=recvonly\r\n"),
     kMismatch},
    {"port 0", answer("- 77 3", "BUNDLE", "m=video 0 RTP/AVPF 96", kMid + "a=inactive\r\n"), ""},
    {"other port", answer("- 77 3", "BUNDLE v", "m=video 10 RTP/AVPF 96", kMid + "a=recvonly\r\n"),
     kMismatch},
    {"other proto", answer("- 77 3", "BUNDLE v", "m=video 9 RTP/AVP 96", kMid + "a=recvonly\r\n"),
     kMismatch},
    {"other mid", answer("- 77 3", "BUNDLE v", kM, "a=mid:w\r\na=rtpmap:96 RFB/100000\r\na=recvonly\r\n"), kMismatch},
    {"no mid", answer("- 77 3", "BUNDLE", kM, "a=rtpmap:96 RFB/100000\r\na=recvonly\r\n"), kMismatch},
    {"format not offered", answer("- 77 3", "BUNDLE v", "m=video 9 RTP/AVPF 98", kMidOnly + "a=recvonly\r\n"),
     kMismatch},
    {"format without rtpmap", answer("- 77 3", "BUNDLE v", kM, kMidOnly + "a=recvonly\r\n"), kMismatch},
    {"other clock rate",
     answer("- 77 3", "BUNDLE v", kM, kMidOnly + "a=rtpmap:96 RFB/90000\r\na=recvonly\r\n"), kMismatch},
    {"other encoding name",
     answer("- 77 3", "BUNDLE v", kM, kMidOnly + "a=rtpmap:96 rfb/100000\r\na=recvonly\r\n"), kMismatch},
    {"encoding parameters added",
     answer("- 77 3", "BUNDLE v", kM, kMidOnly + "a=rtpmap:96 RFB/100000/1\r\na=recvonly\r\n"),
     kMismatch},
    {"encoding parameters dropped",
     answer("- 77 3", "BUNDLE v", "m=video 9 RTP/AVPF 97", kMidOnly + "a=rtpmap:97 L16/48000\r\na=recvonly\r\n"),
     kMismatch},
    {"other fmtp",
     answer("- 77 3", "BUNDLE v", kM,
            kMid + "a=fmtp:96 enc=5\r\na=recvonly\r\n"),
     ""},
    {"feedback under the offered *",
     answer("- 77 3", "BUNDLE v", kM, kMid + "a=rtcp-fb:96 nack\r\na=recvonly\r\n"),
     ""},
    {"feedback of the offered type",
     answer("- 77 3", "BUNDLE v", kM,
            kMid + "a=rtcp-fb:96 ccm pause nowait\r\na=recvonly\r\n"),
     ""},
    {"feedback * offered only per type",
     answer("- 77 3", "BUNDLE v", kM, kMid + "a=rtcp-fb:* ccm fir\r\na=recvonly\r\n"),
     kMismatch},
    {"feedback not offered",
     answer("- 77 3", "BUNDLE v", kM, kMid + "a=rtcp-fb:96 nack pli\r\na=recvonly\r\n"),
     kMismatch},
    {"feedback with another rest",
     answer("- 77 3", "BUNDLE v", kM,
            kMid + "a=rtcp-fb:96 ccm pause\r\na=recvonly\r\n"),
     kMismatch},
    {"extmap",
     answer("- 77 3", "BUNDLE v", kM,
            kMid + "a=recvonly\r\na=extmap:1 urn:x\r\n"),
     "Mismatched SDP answer (contains extmap)"},
    {"extmap and a mismatch",
     answer("- 77 3", "BUNDLE v", kM, kMid + "a=extmap:1 urn:x\r\n"),
     kMismatch},
};

TEST(SdpSession, AnswerChecksAgainstTheOffer) {
  rtp::SdpSession offer = rtp::SdpSession::parse(kServerOffer);
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.what);
    rtp::SdpSession a = rtp::SdpSession::parse(c.text);
    EXPECT_EQ(failure([&] { a.checkAnswer(offer); }), c.failure);
  }
}

// A description written and parsed again is the same description; the
// text is the canonical one where given.
struct RoundTripCase {
  const char* what;
  std::string text;
  std::string canonical;  // empty: the text itself without a final CR LF
};

const RoundTripCase kRoundTrips[] = {
    {"direction after rtcp-mux moves before it",
     withMedia("m=video 9 RTP/AVPF 96", "a=rtcp-mux\r\na=sendonly\r\na=ssrc:1 cname:x"),
     withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:1 cname:x\r\na=sendonly\r\na=rtcp-mux")},
    {"direction added to RTP sections", withMedia("m=audio 9 RTP/AVP 0", "a=rtcp-mux"),
     withMedia("m=audio 9 RTP/AVP 0", "a=sendrecv\r\na=rtcp-mux")},
    {"no sendrecv line for other media", withMedia("m=application 9 TCP 1000", "a=sendrecv"),
     withMedia("m=application 9 TCP 1000", "")},
    {"other directions kept for other media", withMedia("m=application 9 TCP 1000", "a=inactive"),
     ""},
    {"fmtp of a static type without rtpmap", withMedia("m=audio 9 RTP/AVP 0", "a=fmtp:0 x=1\r\na=inactive"),
     ""},
    {"mid, rtpmap and fmtp pairs, feedback, ssrcs in order",
     kHead + "a=group:BUNDLE 0\r\nm=audio 9 RTP/AVPF 111 96\r\na=ssrc:3 msid:s t\r\n"
             "a=rtcp-fb:96 ccm pause nowait x\r\na=fmtp:111 stereo=1\r\na=rtpmap:96 L16/48000/2\r\n"
             "a=rtpmap:111 opus/48000/2\r\na=mid:0\r\na=ssrc:3 cname:c\r\na=recvonly\r\na=rtcp-fb:* nack",
     kHead + "a=group:BUNDLE 0\r\nm=audio 9 RTP/AVPF 111 96\r\na=mid:0\r\n"
             "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 stereo=1\r\na=rtpmap:96 L16/48000/2\r\n"
             "a=rtcp-fb:96 ccm pause nowait x\r\na=rtcp-fb:* nack\r\n"
             "a=ssrc:3 cname:c\r\na=ssrc:3 msid:s t\r\na=recvonly"},
    {"session lines, groups and attributes",
     "v=0\r\no=u 1 2 IN IP6 ::1\r\ns=name\r\ni=x\r\nu=x\r\ne=x\r\np=x\r\nc=x\r\nb=x\r\n"
     "t=0 0\r\nr=x\r\nt=1 2\r\nz=x\r\nk=x\r\na=tool:t\r\na=group:BUNDLE a  b \r\na=group:\r\n"
     "m=video 9 RTP/AVPF 96\r\ni=x\r\nc=x\r\nb=x\r\nk=x\r\na=group:x",
     "v=0\r\no=u 1 2 IN IP6 ::1\r\ns=name\r\ni=x\r\nu=x\r\ne=x\r\np=x\r\nc=x\r\nb=x\r\n"
     "t=0 0\r\nr=x\r\nt=1 2\r\nz=x\r\nk=x\r\na=group:BUNDLE a  b \r\na=group:\r\na=tool:t\r\n"
     "m=video 9 RTP/AVPF 96\r\ni=x\r\nc=x\r\nb=x\r\nk=x\r\na=sendrecv\r\na=group:x"},
    {"numbers read leniently print plainly", "v=00\r\no=- 007 08 x\r\ns=-\r\nt=0 0\r\nm=video 09 RTP/AVPF 096\r\na=rtpmap:096 x/090\r\n",
     "v=0\r\no=- 7 8 x\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVPF 96\r\na=rtpmap:96 x/90\r\na=sendrecv"},
    {"empty texts where present",
     withMedia("m=video 9 RTP/AVPF 96",
               "a=rtpmap:96 /0/\r\na=fmtp:96 \r\na=mid:\r\na=ssrc:1 cname:\r\na=rtcp-fb:96 x  \r\na=inactive"),
     kHead + "a=group:BUNDLE 0\r\nm=video 9 RTP/AVPF 96\r\na=mid:\r\na=rtpmap:96 /0/\r\na=fmtp:96 \r\n"
             "a=rtcp-fb:96 x  \r\na=ssrc:1 cname:\r\na=inactive"},
    {"a * token stands for all types", withMedia("m=video 9 RTP/AVPF 96", "a=rtcp-fb:*x nack\r\na=inactive"),
     withMedia("m=video 9 RTP/AVPF 96", "a=rtcp-fb:* nack\r\na=inactive")},
};

std::string withoutFinalCrLf(const std::string& s) {
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) return s.substr(0, s.size() - 2);
  return s;
}

TEST(SdpSession, WrittenTextParsesBackEqual) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    rtp::SdpSession s = rtp::SdpSession::parse(c.text);
    std::string text = s.toText();
    EXPECT_EQ(text, withoutFinalCrLf(c.canonical.empty() ? c.text : c.canonical));
    EXPECT_EQ(rtp::SdpSession::parse(text), s);
    EXPECT_EQ(rtp::SdpSession::parse(text).toText(), text);
  }
}

TEST(SdpSession, InitMakesTheFrameOfOwnDescriptions) {
  rtp::SdpSession s = rtp::SdpSession::init("-", 4611686018427387905ull, 1);
  EXPECT_EQ(s.toText(),
            "v=0\r\no=- 4611686018427387905 1 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\n"
            "t=0 0\r\na=group:BUNDLE");
  EXPECT_EQ(rtp::SdpSession::parse(s.toText()), s);
}

// A description as the server sends it, built as the tracks build it.
TEST(SdpSession, WritesTheServersShape) {
  rtp::SdpSession s = rtp::SdpSession::init("-", 9, 2);
  rtp::SdpMedia v;
  v.type = "video";
  v.proto = "RTP/AVPF";
  v.port = 9;
  v.mid = "0";
  v.direction = rtp::SdpMedia::kSendOnly;
  v.formats.push_back({96, 100000, "RFB", std::nullopt, "enc=16"});
  v.rtcpFbs = {{-1, "nack", std::nullopt, std::nullopt},
               {-1, "ccm", "fir", std::nullopt},
               {-1, "ccm", "pause", "nowait"}};
  v.ssrcs.push_back({3735928559u, "zel", {}});
  v.attributes = {"rtcp-mux", "rtcp-rsize"};
  v.trackId[0] = 1;  // never written
  s.media.push_back(v);
  s.bundleGroup().mids.push_back("0");
  rtp::SdpMedia rejected = v;
  rejected.mid = "1";
  s.media.push_back(rejected.rejectedCopy());
  EXPECT_EQ(s.toText(),
            "v=0\r\no=- 9 2 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
            "a=group:BUNDLE 0\r\n"
            "m=video 9 RTP/AVPF 96\r\na=mid:0\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16\r\n"
            "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:* ccm pause nowait\r\n"
            "a=ssrc:3735928559 cname:zel\r\na=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
            "m=video 0 RTP/AVPF 96\r\na=mid:1\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16\r\n"
            "a=inactive");
  rtp::SdpSession back = rtp::SdpSession::parse(s.toText());
  EXPECT_EQ(back.media[0].trackId, (std::array<uint8_t, 16>{}));
  back.media[0].trackId = v.trackId;
  EXPECT_EQ(back, s);
}

TEST(SdpSession, WritingBrokenSectionsRaisesAssertions) {
  struct {
    const char* what;
    void (*breakIt)(rtp::SdpMedia&);
    const char* expression;
  } cases[] = {
      {"no formats", [](rtp::SdpMedia& m) { m.formats.clear(); }, "!formats.empty()"},
      {"direction 4", [](rtp::SdpMedia& m) { m.direction = 4; }, "d >= 0 && d <= 3"},
      {"direction -1", [](rtp::SdpMedia& m) { m.direction = -1; }, "d >= 0 && d <= 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rtp::SdpSession s = rtp::SdpSession::parse(kOffer);
    c.breakIt(s.media[0]);
    rdr::MemOutStream os;
    try {
      s.write(os);
      ADD_FAILURE() << "no assertion";
    } catch (const plat::AssertionFail& e) {
      EXPECT_STREQ(e.expression(), c.expression);
    }
    EXPECT_EQ(os.length(), 0u);  // nothing half-written
  }
}

std::string repeated(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// Outside input of any shape ends in a description or a clear refusal, and
// quickly.
TEST(SdpSession, HostileInputIsBounded) {
  const size_t max = rtp::SdpSession::kMaxTextLength;
  std::string manySections = kHead + "a=group:BUNDLE";
  std::string sections;
  for (int i = 0; manySections.size() + sections.size() < max - 64; i++) {
    manySections += " " + std::to_string(i);
    sections += "m=video 9 RTP/AVPF 96\r\na=mid:" + std::to_string(i) + "\r\na=recvonly\r\na=rtcp-mux\r\n";
  }
  // Each parameter line names the format farthest along the list.
  std::string formats, params;
  for (int pt = 0; pt < 2500; pt++) {
    formats += " " + std::to_string(pt);
    params = "a=fmtp:" + std::to_string(pt) + " x\r\n" + params;
  }
  const std::string kRecv = "a=recvonly\r\na=rtcp-mux\r\n";
  std::string manySsrcs = withMedia("m=video 9 RTP/AVPF 96", kRecv);
  for (uint32_t i = 0; manySsrcs.size() < max - 64; i++)
    manySsrcs += "a=ssrc:" + std::to_string(i) + " cname:c\r\n";
  struct {
    const char* what;
    std::string text;
    const char* failure;
  } cases[] = {
      {"one huge attribute", withMedia("m=video 9 RTP/AVPF 96", kRecv + "a=" + std::string(max - 200, 'a')), ""},
      {"one huge line over the bound", withMedia("m=video 9 RTP/AVPF 96", "a=" + std::string(max, 'a')),
       "SDP text too long"},
      {"huge number", withMedia("m=video 9 RTP/AVPF 96", "a=ssrc:" + std::string(5000, '9') + " cname:c"),
       "Bad SDP ssrc: attr"},
      {"many sections", manySections.substr(0, manySections.find(" 1 ") + 2) + "\r\n" + sections, ""},
      {"many sections in the group", manySections + "\r\n" + sections, ""},
      {"many formats with parameters", withMedia("m=application 9 TCP" + formats, params), ""},
      {"many formats of one type",
       withMedia("m=video 9 RTP/AVPF" + repeated(" 1", 20000),
                 "a=fmtp:1 x\r\na=fmtp:1 x\r\n"),
       "Duplicate SDP fmtp: attr"},
      {"many ssrcs", manySsrcs, ""},
      {"only LFs", std::string(max, '\n'), "Missing SDP line v="},
      {"only CR LFs", repeated("\r\n", max / 2), "Missing SDP line v="},
      {"NUL bytes", std::string("v=0\0\r\n", 6) + std::string(1000, '\0'), "Bad SDP version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] {
                rtp::SdpSession s = rtp::SdpSession::parse(c.text);
                s.checkBundle();
                s.checkPorts();
                EXPECT_EQ(rtp::SdpSession::parse(s.toText()), s);
              }),
              c.failure);
    // Generous for a loaded, sanitised build; a quadratic walk takes minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(SdpSession, DumpWritesOneLinePerSectionAndFormat) {
  rtp::SdpSession s = rtp::SdpSession::parse(
      kHead + "a=group:BUNDLE v\r\n"
              "m=video 9 RTP/AVPF 96 97\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16\r\n"
              "a=ssrc:1 cname:c\r\na=ssrc:2 cname:c\r\na=sendonly\r\na=rtcp-mux\r\n"
              "m=audio 0 RTP/AVPF 111\r\na=rtpmap:111 opus/48000/2\r\na=inactive\r\n");
  {
    plattest::LogCapture cap({"SdpDumpTest"});
    s.dump(dumpLog);
    EXPECT_EQ(cap.texts, (std::vector<std::string>{
                             "  RTP/AVPF video stream (mid=v SSRC=1,2 direction=sendonly)",
                             "    format 96: RFB/100000 fmtp:enc=16",
                             "    <97>",
                             "  RTP/AVPF audio stream ( SSRC= direction=inactive)",
                             "    format 111: opus/48000/2",
                         }));
    EXPECT_EQ(cap.levels, std::vector<int>(5, 100));
  }
  {
    zeltest::ScopedParam raw("_SdpRawLog", "1");
    ASSERT_TRUE(raw.ok());
    plattest::LogCapture cap({"SdpDumpTest"});
    s.dump(dumpLog);
    ASSERT_EQ(cap.texts.size(), 16u);
    EXPECT_EQ(cap.texts[0], "  v=0");
    EXPECT_EQ(cap.texts[15], "  a=inactive");
  }
}

TEST(SdpGroup, ContainsAndRemoveCompareExactly) {
  rtp::SdpGroup g{"BUNDLE", {"0", "a", "0", "A"}};
  EXPECT_TRUE(g.contains("a"));
  EXPECT_FALSE(g.contains("b"));
  EXPECT_FALSE(g.contains("0 "));
  g.remove("0");
  EXPECT_EQ(g.mids, (std::vector<std::string>{"a", "A"}));
  g.remove("x");
  EXPECT_EQ(g.mids.size(), 2u);
}

}  // namespace
