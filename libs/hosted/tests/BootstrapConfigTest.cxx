// Bootstrap documents signed by openssl with a certificate of a test root:
// accepted, or refused with the reason, content errors before signature
// errors.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "BootstrapTestSupport.h"
#include "LogCapture.h"
#include "Skip.h"
#include "hosted/BootstrapConfig.h"
#include "hosted/HostedException.h"
#include "plat/Time.h"

namespace hosted {
namespace {

using namespace hosted::testing;

int64_t gNow = 0;
int64_t testClock() { return gNow; }

class BootstrapConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BootstrapPki::instance().ok()) GTEST_SKIP() << BootstrapPki::instance().why();
    gNow = plat::timeNow() / 10000 * 10000;  // BED times hold milliseconds
  }
};

// Skips under the fixture report the machine, not the code: under CI they fail.
TEST(BootstrapPkiTest, OpensslMadeTheTestCertificates) {
  if (!BootstrapPki::instance().ok()) ZEL_SKIP_MISSING() << BootstrapPki::instance().why();
}

enum class Doc { Signed, Unsigned, EmptySignature, OtherKey, ReEncoded };
enum class Trust { Root, None, OtherRoot };

struct SignatureCase {
  const char* name;
  Content content;
  Doc doc;
  Trust trust;
  const char* url;
  bool mustBeSigned;
  const char* errorName;  // null: accepted
  const char* detail;
  bool isSigned;
};

Content withConfigCount(int64_t n) {
  Content c;
  c.configCount = n;
  return c;
}
Content withAlgorithm(const char* name) {
  Content c;
  c.withAlgorithm = false;
  if (name) c.parameters = {{"algorithm", name}};
  return c;
}
Content withoutCertificates() {
  Content c;
  c.withCertificates = false;
  return c;
}

const SignatureCase kSignatureCases[] = {
    {"signed", {}, Doc::Signed, Trust::Root, kServiceUrl, true, nullptr, nullptr, true},
    {"unsigned allowed", {}, Doc::Unsigned, Trust::Root, kServiceUrl, false, nullptr, nullptr,
     false},
    {"unsigned refused", {}, Doc::Unsigned, Trust::Root, kServiceUrl, true, "GeneralError",
     "Unable to find signature for Bootstrap", false},
    {"empty signature allowed", {}, Doc::EmptySignature, Trust::Root, kServiceUrl, false,
     nullptr, nullptr, false},
    {"empty signature refused", {}, Doc::EmptySignature, Trust::Root, kServiceUrl, true,
     "GeneralError", "Unable to find signature for Bootstrap", false},
    {"no trust manager", {}, Doc::Signed, Trust::None, kServiceUrl, false, "GeneralError",
     "Bootstrap signature unverifiable", false},
    {"no url", {}, Doc::Signed, Trust::Root, nullptr, false, "GeneralError",
     "Bootstrap signature unverifiable", false},
    {"algorithm in capitals", withAlgorithm("ZEL/RSAPSS-SHA256"), Doc::Signed, Trust::Root,
     kServiceUrl, true, nullptr, nullptr, true},
    {"algorithm absent", withAlgorithm(nullptr), Doc::Signed, Trust::Root, kServiceUrl, true,
     "GeneralError", "Signed with unsupported algorithm", false},
    {"algorithm other", withAlgorithm("zel/rsa-sha256"), Doc::Signed, Trust::Root, kServiceUrl,
     true, "GeneralError", "Signed with unsupported algorithm", false},
    {"no certificates", withoutCertificates(), Doc::Signed, Trust::Root, kServiceUrl, true,
     "GeneralError", "Package has no issuing certificate", false},
    {"other root", {}, Doc::Signed, Trust::OtherRoot, kServiceUrl, true, "GeneralError",
     "Untrusted Bootstrap certificate", false},
    {"port in the url", {}, Doc::Signed, Trust::Root, "https://boot.zel-test.invalid:8443/b",
     true, nullptr, nullptr, true},
    {"other host", {}, Doc::Signed, Trust::Root, "https://other.zel-test.invalid/bootstrap", true,
     "GeneralError", "Bootstrap certificate not valid for URL", false},
    {"signed by another key", {}, Doc::OtherKey, Trust::Root, kServiceUrl, true, "GeneralError",
     "Invalid signature", false},
    // The digest is over the received bytes: the same values encoded with
    // other back-references do not verify.
    {"content encoded otherwise", {}, Doc::ReEncoded, Trust::Root, kServiceUrl, true,
     "GeneralError", "Invalid signature", false},
    // The content is parsed before anything about the signature.
    {"content error beside a bad signature", withConfigCount(0), Doc::OtherKey, Trust::Root,
     kServiceUrl, true, "GeneralError", "Invalid \"btp/config-count\", must be >= 1", false},
    {"content error without trust", withConfigCount(0), Doc::Signed, Trust::None, kServiceUrl,
     true, "GeneralError", "Invalid \"btp/config-count\", must be >= 1", false},
};

Bytes makeDocument(const Content& c, Doc kind) {
  BootstrapPki& pki = BootstrapPki::instance();
  BedPtr content = contentMap(c, pki.signingChain());
  Bytes bytes = contentBytes(content);
  switch (kind) {
    case Doc::Signed: return document(content, pki.sign(bytes.data(), bytes.size()));
    case Doc::Unsigned: return document(content, {});
    case Doc::OtherKey: return document(content, pki.sign(bytes.data(), bytes.size(), true));
    case Doc::ReEncoded: {
      plat::MBuf<unsigned char> alone = encodeBed(*content);
      EXPECT_NE(Bytes(alone.data(), alone.data() + alone.length()), bytes);
      return document(content, pki.sign(alone.data(), size_t(alone.length())));
    }
    case Doc::EmptySignature: {
      BedMap doc;
      doc.set("any/signed-data", content);
      doc.set("any/signed-data-signature", makeBed<BedOpaque>("", 0));
      plat::MBuf<unsigned char> b = encodeBed(doc);
      return Bytes(b.data(), b.data() + b.length());
    }
  }
  return {};
}

TEST_F(BootstrapConfigTest, SignatureCasesAcceptOrNameTheReason) {
  auto trusted = BootstrapPki::instance().trustManager();
  auto stranger = BootstrapPki::instance().otherTrustManager();
  for (const SignatureCase& c : kSignatureCases) {
    SCOPED_TRACE(c.name);
    Bytes doc = makeDocument(c.content, c.doc);
    ssl::SslTrustManager* tm = c.trust == Trust::Root       ? trusted.get()
                               : c.trust == Trust::OtherRoot ? stranger.get()
                                                             : nullptr;
    try {
      BootstrapConfig config(doc.data(), int(doc.size()), tm, c.url, c.mustBeSigned, testClock);
      EXPECT_EQ(c.errorName, nullptr) << "accepted";
      EXPECT_EQ(config.isSigned, c.isSigned);
      EXPECT_EQ(config.configCount, 2);
    } catch (const HostedException& e) {
      ASSERT_NE(c.errorName, nullptr) << e.message();
      EXPECT_EQ(e.service(), kServiceBootstrap);
      EXPECT_STREQ(e.errorName(), c.errorName);
      EXPECT_EQ(std::string(e.message()), std::string("Hosted Bootstrap error: ") + c.detail);
    }
  }
}

TEST_F(BootstrapConfigTest, ExpiredSigningCertificateIsUntrusted) {
  auto trusted = BootstrapPki::instance().trustManager();
  Bytes doc = makeDocument({}, Doc::Signed);
  gNow += 60 * plat::kTimeDay;
  plattest::LogCapture log({"BootstrapConfig"});
  try {
    BootstrapConfig config(doc.data(), int(doc.size()), trusted.get(), kServiceUrl, true,
                           testClock);
    ADD_FAILURE() << "accepted";
  } catch (const HostedException& e) {
    EXPECT_STREQ(e.message(), "Hosted Bootstrap error: Untrusted Bootstrap certificate");
  }
  EXPECT_TRUE(log.hasTextStarting("Bootstrap not issued by HostedConfig: ")) << log.all();
}

struct ContentErrorCase {
  const char* name;
  const char* dropKey;  // removed from the content
  const char* errorName;
  const char* detail;
};
const ContentErrorCase kContentErrors[] = {
    {"max age missing", "btp/max-age-secs", "BED", "BED key 'btp/max-age-secs' not found"},
    {"valid-from missing", "any/valid-from", "BED", "BED key 'any/valid-from' not found"},
    {"uris missing", "btp/bootstrap-uris", "BED", "BED key 'btp/bootstrap-uris' not found"},
};

TEST_F(BootstrapConfigTest, MissingContentKeysAreBedErrors) {
  for (const ContentErrorCase& c : kContentErrors) {
    SCOPED_TRACE(c.name);
    BedPtr full = contentMap({}, "");
    auto content = makeBed<BedMap>();
    for (const BedMap::Entry& e : full->asMap())
      if (strcmp(e.key.str(), c.dropKey) != 0) content->asMap().set(e.key.str(), e.value);
    Bytes doc = document(content, {});
    try {
      BootstrapConfig config(doc.data(), int(doc.size()), nullptr, nullptr, false, testClock);
      ADD_FAILURE() << "accepted";
    } catch (const HostedException& e) {
      EXPECT_STREQ(e.errorName(), c.errorName);
      EXPECT_EQ(std::string(e.message()), std::string("Hosted Bootstrap error: ") + c.detail);
    }
  }
  Bytes notBed = {0xE0, 0x05};
  EXPECT_THROW(BootstrapConfig(notBed.data(), int(notBed.size()), nullptr, nullptr, false),
               HostedException);
}

struct FieldCase {
  const char* name;
  int64_t maxAgeSecs;
  int64_t maxBackoffSecs;
  int64_t maxAge;
  int32_t backoff;
};
const FieldCase kFieldCases[] = {
    {"ordinary", 3600, 300, 3600 * plat::kTimeSecond, 300},
    {"negative back-off", 60, -5, 60 * plat::kTimeSecond, 0},
    {"huge back-off", 60, int64_t(1) << 40, 60 * plat::kTimeSecond, 2147483647},
    // Seconds times 10^7 beyond 64 bits hold at the range instead of wrapping.
    {"huge max age", int64_t(1) << 62, 0, std::numeric_limits<int64_t>::max(), 0},
    {"most negative max age", std::numeric_limits<int64_t>::min(), 0,
     std::numeric_limits<int64_t>::min(), 0},
};

TEST_F(BootstrapConfigTest, AgesAndBackoffsHoldAtTheirRanges) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    Content content;
    content.maxAgeSecs = c.maxAgeSecs;
    content.maxBackoffSecs = c.maxBackoffSecs;
    Bytes doc = document(contentMap(content, ""), {});
    BootstrapConfig config(doc.data(), int(doc.size()), nullptr, nullptr, false);
    EXPECT_EQ(config.maxAge, c.maxAge);
    EXPECT_EQ(config.maxBackoffSecs, c.backoff);
  }
}

struct UriCase {
  const char* name;
  std::vector<std::string> bootstrapUris;
  const char* discoveryUri;
  const char* detail;  // null: accepted
};
const UriCase kUriCases[] = {
    {"http bootstrap server", {"http://boot.zel-test.invalid/b"}, "https://d.zel-test.invalid",
     nullptr},
    {"http discovery", {"https://boot.zel-test.invalid/b"}, "http://d.zel-test.invalid/x",
     "Invalid URI scheme: http://d.zel-test.invalid/x"},
    {"query on a bootstrap server", {"https://boot.zel-test.invalid/b?x=1"}, "",
     "Invalid URI query: https://boot.zel-test.invalid/b?x=1"},
    {"fragment on discovery", {}, "https://d.zel-test.invalid/#f",
     "Invalid URI query: https://d.zel-test.invalid/#f"},
    {"no scheme", {"boot.zel-test.invalid"}, "", "Invalid URI scheme: boot.zel-test.invalid"},
    {"ftp", {"ftp://boot.zel-test.invalid"}, "", "Invalid URI scheme: ftp://boot.zel-test.invalid"},
};

TEST_F(BootstrapConfigTest, UrisAreCheckedByRole) {
  for (const UriCase& c : kUriCases) {
    SCOPED_TRACE(c.name);
    Content content;
    content.bootstrapUris = c.bootstrapUris;
    content.discoveryUri = c.discoveryUri;
    Bytes doc = document(contentMap(content, ""), {});
    try {
      BootstrapConfig config(doc.data(), int(doc.size()), nullptr, nullptr, false);
      EXPECT_EQ(c.detail, nullptr) << "accepted";
      ASSERT_EQ(config.bootstrapUris.size(), c.bootstrapUris.size());
      for (size_t i = 0; i < c.bootstrapUris.size(); i++)
        EXPECT_STREQ(config.bootstrapUris[i].str(), c.bootstrapUris[i].c_str());
      EXPECT_EQ(config.discoveryUris.size(), *c.discoveryUri ? 1u : 0u);
    } catch (const HostedException& e) {
      ASSERT_NE(c.detail, nullptr) << e.message();
      EXPECT_STREQ(e.errorName(), "GeneralError");
      EXPECT_EQ(std::string(e.message()), std::string("Hosted Bootstrap error: ") + c.detail);
    }
  }
}

TEST_F(BootstrapConfigTest, RepeatedParameterKeepsLastInMapFirstInLookup) {
  Content content;
  content.parameters = {{"enterprise/portal-uri", "first"},
                        {"connect/analytics/countly-uri", "https://a.zel-test.invalid"},
                        {"enterprise/portal-uri", "second"}};
  content.discoveryUri = "";
  Bytes doc = document(contentMap(content, ""), {});
  BootstrapConfig config(doc.data(), int(doc.size()), nullptr, nullptr, false);
  EXPECT_EQ(config.parameters.at("enterprise/portal-uri"), "second");
  EXPECT_TRUE(config.discoveryUris.empty());
  EXPECT_STREQ(config.analyticsUri.get(), "https://a.zel-test.invalid");
  EXPECT_EQ(config.analyticsApiKey.get(), nullptr);

  BedDecoder decoder(doc.data(), int(doc.size()));
  BedPtr top = decodeBedBody(decoder, nullptr, true);
  const BedMap& signedData = top->asMap().get("any/signed-data").asMap();
  EXPECT_STREQ(BootstrapConfig::getParameter(signedData, "enterprise/portal-uri").get(), "first");
  EXPECT_EQ(BootstrapConfig::getParameter(signedData, "enterprise/portal").get(), nullptr);

  BootstrapConfig copy = config;
  EXPECT_EQ(copy.parameters, config.parameters);
  EXPECT_STREQ(copy.analyticsUri.get(), "https://a.zel-test.invalid");
}

TEST_F(BootstrapConfigTest, ValidNowAllowsAnHourAhead) {
  const struct {
    const char* name;
    int64_t ahead;
    bool valid;
  } cases[] = {
      {"59 minutes ahead", 59 * plat::kTimeMinute, true},
      {"61 minutes ahead", 61 * plat::kTimeMinute, false},
      {"in the past", -plat::kTimeDay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Content content;
    content.validFrom = gNow + c.ahead;
    Bytes doc = document(contentMap(content, ""), {});
    BootstrapConfig config(doc.data(), int(doc.size()), nullptr, nullptr, false);
    EXPECT_EQ(config.validFrom, gNow + c.ahead);
    EXPECT_EQ(config.isValidNow(testClock), c.valid);
  }
}

}  // namespace
}  // namespace hosted
