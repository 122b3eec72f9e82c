// The checks of received replies, byte by byte, and the memory of the last
// server that answered.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FakeClock.h"
#include "RadiusPackets.h"
#include "intText/svr/radius/RadiusLastServer.h"
#include "intText/svr/radius/RadiusReply.h"

namespace {

using radiustest::addAttr;
using radiustest::Bytes;
using radiustest::MessageAuth;
using radiustest::signReply;

const std::string kSecret = "testing123";

// An Access-Request with identifier 0x5a and the authenticator bytes a0 to af. Length 38 is the
// 20-byte header plus one 18-byte Message-Authenticator, whose value is left zero. Every call
// gives the same bytes, so replies signed for one copy can be checked against another.
Bytes request() {
  Bytes r = {1, 0x5a, 0, 38};
  for (int i = 0; i < 16; i++) r.push_back(uint8_t(0xa0 + i));
  r.insert(r.end(), {80, 18});
  r.insert(r.end(), 16, 0);
  return r;
}

// The reply is taken by value, so r works on a copy that belongs to this call and lives until it
// returns. The returned result and the valid flag must agree for every packet.
bool check(Bytes reply, bool requireMessageAuth = true, const std::string& secret = kSecret) {
  intText::RadiusReply r(reply.data(), int(reply.size()));
  std::span<const unsigned char> s(reinterpret_cast<const unsigned char*>(secret.data()),
                                   secret.size());
  Bytes req = request();
  bool ok = r.check(req, s, requireMessageAuth);
  EXPECT_EQ(ok, r.valid);
  return ok;
}

// Attribute 18 is Reply-Message: "no" becomes the bytes 18, 4, 'n', 'o'.
Bytes withMessage(const std::string& text) {
  Bytes a;
  addAttr(a, 18, text);
  return a;
}

// Sets Length to n and signs again, so only the layout can be wrong.
Bytes resigned(Bytes p, size_t n) {
  p[2] = uint8_t(n >> 8);
  p[3] = uint8_t(n);
  Bytes body;
  // Hashes no more bytes than exist: for a 20-byte packet with n = 21 the body is empty, and with
  // n = 19 it stays empty, where a plain range would end before it began.
  if (n > 20) body.assign(p.begin() + 20, p.begin() + std::min(n, p.size()));
  crypto::Md5 md5;
  Bytes hdr(p.begin(), p.begin() + 4);
  Bytes req = request();
  // The Response Authenticator is MD5 over code, identifier and Length, the request's
  // authenticator, the attributes and the secret. It goes to bytes 4 to 19, which are not part of
  // the input.
  md5.update(4, hdr.data());
  md5.update(16, req.data() + 4);
  md5.update(body.size(), body.data());
  md5.update(kSecret.size(), kSecret.data());
  md5.final(p.data() + 4, 16);
  return p;
}

TEST(RadiusReplyCheck, AcceptsOnlySoundReplies) {
  // The lambdas below capture this by reference and run in the loop at the end, so it has to live
  // as long as they do.
  Bytes req = request();
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    // Passed to check() as requireMessageAuth. The layout cases signed with kNone set it to false,
    // so that their refusal must come from the layout and not from the absent attribute.
    bool require;
    bool valid;
  } cases[] = {
      {"accept with Message-Authenticator", [&] { return signReply(req, 2, {}, kSecret, MessageAuth::kGood); }, true, true},
      {"reject with text", [&] { return signReply(req, 3, withMessage("no"), kSecret, MessageAuth::kGood); }, true, true},
      {"challenge", [&] { return signReply(req, 11, withMessage("code?"), kSecret, MessageAuth::kGood); }, true, true},
      // Blast-RADIUS: the Response Authenticator alone can be forged.
      {"forged Message-Authenticator", [&] { return signReply(req, 2, {}, kSecret, MessageAuth::kForged); }, true, false},
      {"forged, old servers allowed", [&] { return signReply(req, 2, {}, kSecret, MessageAuth::kForged); }, false, false},
      {"no Message-Authenticator", [&] { return signReply(req, 2, {}, kSecret, MessageAuth::kNone); }, true, false},
      {"challenge without it", [&] { return signReply(req, 11, {}, kSecret, MessageAuth::kNone); }, true, false},
      {"none, old servers allowed", [&] { return signReply(req, 2, {}, kSecret, MessageAuth::kNone); }, false, true},
      {"Message-Authenticator of 15 bytes", [&] {
         // The attribute's length byte is 17 instead of 18. A wrongly sized one is refused even
         // where a reply without any would pass.
         Bytes a;
         addAttr(a, 80, std::string(15, 'x'));
         return signReply(req, 2, a, kSecret, MessageAuth::kNone);
       }, false, false},
      {"two Message-Authenticators", [&] {
         Bytes a;
         // signReply appends a second, correct one computed over the whole packet, so only the
         // duplicate is wrong.
         addAttr(a, 80, std::string(16, '\0'));
         return signReply(req, 2, a, kSecret, MessageAuth::kGood);
       }, true, false},
      {"other secret", [&] { return signReply(req, 2, {}, "wrong", MessageAuth::kGood); }, true, false},
      {"wrong identifier", [&] {
         // Signed consistently for identifier 0x5b with the same authenticator, so nothing but the
         // identifier differs from the request.
         Bytes r = req;
         r[1]++;
         return signReply(r, 2, {}, kSecret, MessageAuth::kGood);
       }, true, false},
      {"Access-Request code", [&] { return signReply(req, 1, {}, kSecret, MessageAuth::kGood); }, true, false},
      {"Accounting-Response code", [&] { return signReply(req, 5, {}, kSecret, MessageAuth::kGood); }, true, false},
      {"Response Authenticator changed", [&] {
         Bytes p = signReply(req, 2, {}, kSecret, MessageAuth::kGood);
         // Byte 9 lies in the Response Authenticator, bytes 4 to 19.
         p[9] ^= 1;
         return p;
       }, true, false},
      {"attribute changed", [&] {
         Bytes p = signReply(req, 3, withMessage("no"), kSecret, MessageAuth::kGood);
         // The first letter of the text: 20 header bytes, then the type at 20 and the length at
         // 21.
         p[22] = 'N';
         return p;
       }, true, false},
      {"bytes after Length", [&] {
         Bytes p = signReply(req, 2, {}, kSecret, MessageAuth::kGood);
         // Length still says 38, so the three bytes count as padding and the reply stands.
         p.insert(p.end(), {1, 2, 3});
         return p;
       }, true, true},
      {"19 bytes", [&] { return Bytes(req.begin(), req.begin() + 19); }, false, false},
      {"4097 bytes", [&] {
         Bytes p = signReply(req, 2, {}, kSecret, MessageAuth::kGood);
         // RADIUS packets end at 4096 bytes. This is one more, while the next case has exactly
         // 4096 and passes, with Length 38 in both.
         p.resize(4097);
         return p;
       }, true, false},
      {"4096 bytes, the rest after Length", [&] {
         Bytes p = signReply(req, 2, {}, kSecret, MessageAuth::kGood);
         p.resize(4096);
         return p;
       }, true, true},
      {"Length beyond the datagram", [&] {
         Bytes p = signReply(req, 2, {}, kSecret, MessageAuth::kNone);
         // A 20-byte packet that claims 21, signed to match the claim.
         return resigned(p, p.size() + 1);
       }, false, false},
      {"Length below 20", [&] { return resigned(signReply(req, 2, {}, kSecret, MessageAuth::kNone), 19); }, false, false},
      {"attribute length 0", [&] {
         // A reader that steps by the attribute's length would never move on from a zero.
         Bytes p = signReply(req, 2, {18, 0, 'a', 'b'}, kSecret, MessageAuth::kNone);
         return p;
       }, false, false},
      {"attribute length 1", [&] { return signReply(req, 2, {18, 1, 'a'}, kSecret, MessageAuth::kNone); }, false, false},
      {"attribute past Length", [&] { return signReply(req, 2, {18, 5, 'a', 'b'}, kSecret, MessageAuth::kNone); }, false, false},
      {"one header byte left", [&] { return signReply(req, 2, {18}, kSecret, MessageAuth::kNone); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.make(), c.require), c.valid);
  }
}

TEST(RadiusReplyCheck, ReadsAttributesWithinLength) {
  Bytes req = request();
  Bytes a;
  addAttr(a, 18, "first");
  addAttr(a, 24, "st1");
  // 0xff can't occur in UTF-8, so it has to come out as U+FFFD, the bytes ef bf bd.
  addAttr(a, 18, std::string("bad \xff", 5));
  addAttr(a, 24, "st2");
  Bytes p = signReply(req, 11, a, kSecret, MessageAuth::kGood);
  // A well-formed attribute of type 18, so it would show up in the message if reading went past
  // Length.
  p.insert(p.end(), {18, 7, 'h', 'i', 'd', 'd', 'n'});  // after Length: not read
  // The attributes are read without a call to check(). Of two State attributes (24) the first
  // counts, while the two Reply-Messages are joined with a space.
  intText::RadiusReply r(p.data(), int(p.size()));
  auto state = r.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(std::string(state->begin(), state->end()), "st1");
  EXPECT_STREQ(r.replyMessage().get(), "first bad \xef\xbf\xbd");
  EXPECT_FALSE(r.findAttribute(4));

  Bytes bare = signReply(req, 2, {}, kSecret, MessageAuth::kNone);
  intText::RadiusReply b(bare.data(), int(bare.size()));
  // Without a Reply-Message the result is null, not an empty text.
  EXPECT_TRUE(b.replyMessage().isNull());
  EXPECT_FALSE(b.state());
}

TEST(RadiusLastServer, LapsesAnHourAfterItWasFirstRemembered) {
  zeltest::ScopedFakeClock clock;
  intText::RadiusLastServer last;
  EXPECT_EQ(last.get(), nullptr);
  last.remember("b");
  // 3000 s here and 600 s below make exactly 3600 s since the first call. Had the second call
  // restarted the hour, the name would still be there after the extra millisecond.
  clock.advanceMs(3000 * 1000);
  last.remember("b");  // the same name keeps its time
  EXPECT_STREQ(last.get(), "b");
  clock.advanceMs(600 * 1000);
  EXPECT_STREQ(last.get(), "b");  // exactly an hour
  clock.advanceMs(1);
  EXPECT_EQ(last.get(), nullptr);
  last.remember("a");
  clock.advanceMs(1000);
  last.remember("c");  // another name starts a new hour
  // "c" is now 3,599,999 ms old. Counted from "a", a second earlier, the hour would already be
  // over.
  clock.advanceMs(3600 * 1000 - 1);
  EXPECT_STREQ(last.get(), "c");
}

}  // namespace
