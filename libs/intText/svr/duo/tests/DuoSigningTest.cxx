// The pieces of a signed request, each against texts made independently
// (python's urllib.parse.quote, hmac and email.utils).

#include "intText/svr/duo/duoSigning.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/Time.h"

namespace {

TEST(DuoSigning, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"&=+/?%#", "%26%3D%2B%2F%3F%25%23"},
      {"J\xc3\xbcrgen", "J%C3%BCrgen"},
      {"\xe2\x82\xac", "%E2%82%AC"},
      {"\x01\x7f\xff", "%01%7F%FF"},
      {"DOMAIN\\bob", "DOMAIN%5Cbob"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(intText::percentEncode(c.in), c.out);
  }
}

TEST(DuoSigning, ParametersAreSortedByNameAndEncoded) {
  intText::DuoParams p = {{"username", "a b"}, {"ipaddr", "::1"}, {"Factor", "x"}, {"a b", "&"}};
  EXPECT_EQ(intText::duoParameterText(p), "Factor=x&a%20b=%26&ipaddr=%3A%3A1&username=a%20b");
  EXPECT_EQ(intText::duoParameterText({}), "");
}

TEST(DuoSigning, DateIsInEnglishAndGmt) {
  struct Case {
    int64_t unixSeconds;
    const char* text;
  };
  const Case kCases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1772525109, "Tue, 03 Mar 2026 08:05:09 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int64_t t = plat::kTimeUnixEpoch + c.unixSeconds * plat::kTimeSecond;
    EXPECT_EQ(intText::duoDate(t), c.text);
    // A fraction of a second does not change the text.
    EXPECT_EQ(intText::duoDate(t + plat::kTimeSecond - 1), c.text);
  }
}

TEST(DuoSigning, SignatureIsHmacSha1OfTheCanonicalText) {
  struct Case {
    const char* date;
    const char* host;
    const char* path;
    intText::DuoParams params;
    std::string secret;
    const char* signature;
  };
  const Case kCases[] = {
      // The example of Duo's API documentation, whose host is in lower case
      // there: the signed host is lower-cased.
      {"Tue, 21 Aug 2012 17:29:18 -0000", "api-XXXXXXXX.duosecurity.com",
       "/accounts/v1/account/list", {{"username", "root"}, {"realname", "First Last"}},
       "Zh5eGmUq9zpfQnyUIu5OL9iWoMMv5ZNmk3zLJ4Ep", "2d97d6166319781b5a3a07af39d366f491234edc"},
      // A key longer than the hash's block.
      {"Tue, 03 Mar 2026 08:05:09 GMT", "api-abc.duosecurity.com", "/auth/v2/auth",
       {{"username", "J\xc3\xbcrgen"}, {"factor", "passcode"}, {"passcode", "123456"}},
       std::string(100, 'k'), "52e9f7b6b3bc54cbf651d3dd92d845fcda3c487c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string canonical = intText::duoCanonicalText(c.date, "POST", c.host, c.path,
                                                      intText::duoParameterText(c.params));
    EXPECT_EQ(intText::duoSignature(c.secret.c_str(), canonical), c.signature);
  }
}

}  // namespace
