// Remote session descriptions into the SDP parser, its checks and its
// writer. Whatever parses must write out and parse back to the same
// description, and nothing may reach an assertion: the text comes from the
// viewer.
//
// Input: an offer, optionally followed by a NUL and an answer that is
// checked against the offer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rtp/SdpSession.h"

namespace {

plat::LogSrc fuzzLog("SdpFuzz");

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "sdp harness: %s\n", what);
  abort();
}

// Runs a check; its refusals are the expected outcome of bad input.
template <class F>
void refusable(F f) {
  try {
    f();
  } catch (const plat::AssertionFail&) {
    throw;
  } catch (const plat::Exception&) {
  }
}

void roundTrip(const rtp::SdpSession& s) {
  std::string text = s.toText();
  rtp::SdpSession back;
  try {
    back = rtp::SdpSession::parse(text);
  } catch (const plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    fail("written text refused");
  }
  if (!(back == s)) fail("written text parses back different");
  if (back.toText() != text) fail("second writing differs");
}

void exercise(const rtp::SdpSession& s) {
  roundTrip(s);
  s.dump(fuzzLog);
  refusable([&] { s.checkBundle(); });
  refusable([&] { s.checkPorts(); });
  refusable([&] { s.checkAnswer(s); });
  for (const rtp::SdpMedia& m : s.media) {
    rtp::SdpSession one = rtp::SdpSession::init("-", s.sessionId, s.sessionVersion);
    one.media.push_back(m.rejectedCopy());
    roundTrip(one);
    for (const rtp::MediaFormat& f : m.formats)
      if (f.fmtp) rtp::parseFmtpParams(*f.fmtp);
    rtp::commonRtcpFbs(m.rtcpFbs, s.media.front().rtcpFbs);
    m.formatsConflict(s.media.front().formats);
    if (m.mid) refusable([&] { s.findMedia(*m.mid, true); });
  }
  if (s.allSsrcs().size() > 0 && !s.hasSsrc(s.allSsrcs().front())) fail("listed SSRC not found");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view offerText = input.substr(0, nul);
  try {
    rtp::SdpSession offer;
    try {
      offer = rtp::SdpSession::parse(offerText);
    } catch (const plat::AssertionFail&) {
      throw;
    } catch (const plat::Exception&) {
      return 0;
    }
    exercise(offer);
    if (nul == std::string_view::npos) return 0;
    rtp::SdpSession answer;
    try {
      answer = rtp::SdpSession::parse(input.substr(nul + 1));
    } catch (const plat::AssertionFail&) {
      throw;
    } catch (const plat::Exception&) {
      return 0;
    }
    exercise(answer);
    refusable([&] { answer.checkAnswer(offer); });
  } catch (const plat::AssertionFail& a) {
    fprintf(stderr, "%s\n", a.message());
    fail("assertion reached from outside input");
  }
  return 0;
}
