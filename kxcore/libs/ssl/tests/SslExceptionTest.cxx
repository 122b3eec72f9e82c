// What callers see of a TLS or certificate failure: failures provoked with
// the test certificates reach a catch of plat::Exception as an SslException
// of their kind, with the text a user is shown.

#include "ssl/SslException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SslTestUtil.h"
#include "plat/Time.h"
#include "plat/utf8.h"
#include "ssl/SslPrivateKey.h"

namespace {

using ssl_test::cert;

struct FailureCase {
  const char* name;
  // Has to throw plat::Exception or a type derived from it: a normal return is recorded as a
  // failure, and another type is not caught by the loop below.
  std::function<void()> provoke;
  int kind;
  const char* text;
  bool detailed;  // the library's reason follows the text
};

TEST(SslException, FailuresReachCallersWithTheirKindAndText) {
  // Read once and captured by value, so both chain cases are judged at the same moment.
  const int64_t now = plat::timeNow();
  const FailureCase kCases[] = {
      {"not PEM", [] { ssl::SslCertificate::fromPem("-----BEGIN CERTIFICATE-----\nAAAA\n"); },
       ssl::SslException::kInvalidCertificate, "X.509 Error: Invalid certificate", true},
      {"expired", [] { cert("expired")->checkValidity(); }, ssl::SslException::kExpired,
       "X.509 Error: Certificate expired", false},
      {"not yet valid", [] { cert("future")->checkValidity(); }, ssl::SslException::kNotYetValid,
       "X.509 Error: Certificate not yet valid", false},
      {"self-signed",
       [now] {
         // The lookup holds only the test root and intermediate. This case passes a null list and
         // the next one an empty list, so both ways of giving no further certificates are covered.
         ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
         trust.verifyChain(cert("selfsigned"), nullptr, now);
       },
       ssl::SslException::kSelfSignedNotTrusted, "X.509 Error: Self-signed certificate not trusted",
       false},
      {"unknown issuer",
       [now] {
         ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
         ssl::SslCertList none;
         trust.verifyChain(cert("untrusted"), &none, now);
       },
       ssl::SslException::kUnknownIssuer, "X.509 Error: Unknown issuer or bad signature", false},
      {"wrong host",
       [] { ssl::SslHostnameVerifier::instance().verify({cert("good")}, "other.example::443"); },
       ssl::SslException::kHostMismatch, "SSL Error: SSL certificate does not match intended host",
       false},
      {"client certificate at a server",
       [] {
         ssl::SslPublicUsageVerifier::instance().verify({cert("noeku"), cert("inter")},
                                                        "localhost::443");
       },
       ssl::SslException::kUsage,
       "X.509 Error: Certificate usage not correct: missing serverAuth ext usage", false},
      {"key not PEM", [] { ssl::SslPrivateKey::fromPem("no key here", nullptr); },
       ssl::SslException::kInvalidKey, "X.509 Error: Invalid key", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.provoke();
      // ADD_FAILURE does not throw or return, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const plat::Exception& e) {
      // Catching the base by reference keeps the thrown object whole, so the cast can find its
      // real type. The assertion has to be fatal because kind() is read through this pointer next.
      const auto* ssl = dynamic_cast<const ssl::SslException*>(&e);
      ASSERT_NE(ssl, nullptr) << e.message();
      EXPECT_EQ(ssl->kind(), c.kind);
      EXPECT_STREQ(e.type(), "");
      const std::string message = e.message();
      if (c.detailed) {
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(message.rfind(std::string(c.text) + ": ", 0), 0u) << message;
        // The 2 is the length of ": ", so at least one character of reason is required. "X.509
        // Error: Invalid key" has 24 characters, so its message needs 27 or more.
        EXPECT_GT(message.size(), strlen(c.text) + 2) << message;
      } else {
        EXPECT_EQ(message, c.text);
      }
    }
  }
}

TEST(SslException, DetailFollowsAKnownKindsText) {
  const struct {
    int kind;
    const char* detail;
    std::string message;
  } kCases[] = {
      {ssl::SslException::kHostMismatch, "for a.example",
       std::string(ssl::SslException::kindText(ssl::SslException::kHostMismatch)) +
           ": for a.example"},
      {ssl::SslException::kTruncated, nullptr,
       ssl::SslException::kindText(ssl::SslException::kTruncated)},
      {ssl::SslException::kKindCount, "detail", ""},  // no text: no detail either
      {-1, nullptr, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    // A kind outside the known range is still reported unchanged by kind(); only its message is
    // empty.
    ssl::SslException e(c.kind, c.detail);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.kind(), c.kind);
  }
}

TEST(SslException, LongDetailIsCutOnACharacterBoundary) {
  std::string detail(300, 'x');
  detail[230] = '\xC3';  // a two-byte character across the cut
  detail[231] = '\xA9';
  // Dropping 0 to 3 leading bytes puts the two-byte character at 230, 229, 228 or 227, so the cut
  // meets it at different offsets. Cutting between C3 and A9 would leave a lone lead byte, which
  // is not valid UTF-8.
  for (int shift = 0; shift < 4; shift++) {
    std::string d = detail.substr(size_t(shift));
    ssl::SslException e(9, d.c_str());
    // Strictly less, because the terminating null needs a place within kMessageSize too.
    EXPECT_LT(strlen(e.message()), size_t(plat::Exception::kMessageSize));
    EXPECT_TRUE(plat::isValidUtf8(e.message()));
  }
}

}  // namespace
