// The hosted configuration from packages the tests write: roots (a bad one
// beside a good one), the built-in bootstrap document, the client
// certificate and key, the portal and product addresses it sets.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BootstrapTestSupport.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/Bed.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedException.h"
#include "hosted/PackageReader.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "hosted/builtInCloudConfig.h"
#include "os/PersistentStoreFile.h"
#include "plat/BuiltInResource.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

namespace hosted {
namespace {

using Bytes = std::vector<uint8_t>;
using Sections = std::vector<std::pair<std::string, std::string>>;

// Reads the file in one go. A file that can't be opened gives an empty string, which is reported
// as a non-fatal failure with its path, so the caller still gets a value back.
std::string readText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_FALSE(s.str().empty()) << path;
  return s.str();
}

// Both roots are read while the program's statics are built, before a test runs. The path is
// joined by literal concatenation, so ZEL_TEST_DATA_DIR has to be a string literal.
const std::string kRootA = readText(ZEL_TEST_DATA_DIR "/testrootA.pem");
const std::string kRootB = readText(ZEL_TEST_DATA_DIR "/testrootB.pem");

// The string is built from pointer and length, not from a C string, so zero bytes inside the
// encoding survive.
std::string bytesOf(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

// A map of "certificates", one entry per element: a PEM text, or a value
// of another kind given as BED.
std::string certificateSection(const std::vector<BedPtr>& elements) {
  // The order of the elements matters to the callers: their position in this list, counted from 0,
  // is the number that appears in the "Error in Certificate" log messages.
  BedPtr seq = makeBed<BedSeq>();
  for (const BedPtr& e : elements)
    seq->asSeq().append(e);
  BedMap top;
  top.set("certificates", seq);
  return bytesOf(top);
}

// Wraps the text without looking at it, so tests can pass junk or a damaged PEM as easily as a
// real root.
BedPtr pemEntry(const std::string& pem) {
  BedPtr m = makeBed<BedMap>();
  m->asMap().set("zel/PEM-certificate", makeBed<BedString>(pem.c_str()));
  return m;
}

// A bootstrap document with the named parameters and, when given, a
// signature of that many bytes; change edits the content before encoding.
std::string bootstrapDocument(const Sections& params, int signatureLen = -1,
                              void (*change)(BedMap& content) = nullptr) {
  // signatureLen has three kinds of value: -1 leaves the signature key out, 0 writes the key with
  // no bytes, and 256 writes 256 times the letter S, which is no real signature. The parameters
  // are a list and not a map, so the same name can occur twice and the order is kept.
  BedPtr list = makeBed<BedSeq>();
  for (const auto& [name, value] : params) {
    BedPtr p = makeBed<BedMap>();
    p->asMap().set("any/name", makeBed<BedString>(name.c_str()));
    p->asMap().set("any/value", makeBed<BedString>(value.c_str()));
    list->asSeq().append(p);
  }
  BedPtr content = makeBed<BedMap>();
  BedMap& c = content->asMap();
  c.set("any/parameters", list);
  // A fixed number, not the current time, so that a test can compare validFrom with exactly this
  // value.
  c.set("any/valid-from", makeBed<BedTime>(int64_t(133500000000000000LL)));
  BedPtr uris = makeBed<BedSeq>();
  uris->asSeq().append(
      makeBed<BedString>("https://bootstrap1.zel.invalid:443/bootstrap/1.2/configuration"));
  c.set("btp/bootstrap-uris", uris);
  c.set("btp/config-count", makeBed<BedInt>(18));
  c.set("btp/initial-discovery-uri", makeBed<BedString>(""));
  // 345600 seconds are 4 days. The parsed configuration holds the age in time units, so tests
  // expect 345600 * plat::kTimeSecond, while the back-off below stays in seconds.
  c.set("btp/max-age-secs", makeBed<BedInt>(345600));
  c.set("btp/max-backoff-secs", makeBed<BedInt>(300));
  // Runs after the defaults are in place, so that a set in the callback replaces one of them and
  // leaves the others valid. The parameter is a plain function pointer, so a lambda passed here
  // can't capture anything.
  if (change) change(c);
  BedMap top;
  top.set("any/signed-data", content);
  // The test is for 0 or more, not for more than 0: an empty signature must still put its key into
  // the document, because that differs from having no key.
  if (signatureLen >= 0) {
    std::string sig(size_t(signatureLen), 'S');
    top.set("any/signed-data-signature", makeBed<BedOpaque>(sig.data(), signatureLen));
  }
  return bytesOf(top);
}

// Sections go in as given, without a check for missing or unusable ones, which is how the tests
// get their bad packages. The bytes are copied out because the stream's buffer goes away with the
// stream on return.
Bytes packageOf(const Sections& sections) {
  PackageWriter w;
  for (const auto& [name, data] : sections)
    w.addSection(name.c_str(), data.data(), int(data.size()));
  rdr::MemOutStream out;
  w.write(out);
  return Bytes(out.data(), out.data() + out.length());
}

// The smallest package that the tests here expect to load in full: two different roots, and an
// unsigned bootstrap document without parameters. Tests that use it count on exactly 2
// certificates.
Sections goodSections() {
  return {{kVendorCertificatesSection, certificateSection({pemEntry(kRootA), pemEntry(kRootB)})},
          {kVendorBootstrapSection, bootstrapDocument({})}};
}

std::string paramValue(const char* name) {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam(name);
  return p ? p->getValueStr().str() : "<none>";
}

// Takes back what the vendor configuration set at priority 30.
class VendorConfigTest : public ::testing::Test {
 protected:
  // The parameters belong to the global configuration and outlive the test, so a value left at
  // policy priority would reach the next one. A parameter that doesn't exist is skipped.
  // PortalAddressYieldsToUsersOnlyWithTestFeatures also calls this by hand between its cases.
  void TearDown() override {
    for (const char* name : {"_PortalUri", "_ProductUri"})
      if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name))
        p->unset(plat::kPriorityPolicy, false);
  }
};

// Compares the vendor configuration with a second, separate reading of the same bytes: the
// checksum must be the reader's digest, and the bootstrap document must be the section byte for
// byte.
TEST_F(VendorConfigTest, LoadsEveryRootAndTheChecksum) {
  Bytes pkg = packageOf(goodSections());
  VendorConfig v(pkg.data(), int(pkg.size()), false);
  EXPECT_EQ(v.certificateCount(), 2);
  EXPECT_EQ(v.trustManager().lookup()->certificates().size(), 2u);
  PackageReader reader(pkg.data(), int(pkg.size()));
  // A wrong length has to end the test here, because the memcmp below reads 20 bytes whatever the
  // length is.
  ASSERT_EQ(v.checksum().length(), 20);
  plat::MBuf<unsigned char> digest = reader.digest();
  EXPECT_EQ(0, memcmp(v.checksum().data(), digest.data(), 20));
  const plat::MBuf<unsigned char>& doc = reader.getSection(kVendorBootstrapSection);
  // Equal lengths are asserted first so that memcmp stays inside both buffers.
  ASSERT_EQ(v.bootstrapDocument().length(), doc.length());
  EXPECT_EQ(0, memcmp(v.bootstrapDocument().data(), doc.data(), size_t(doc.length())));
}

TEST_F(VendorConfigTest, BootstrapConfigurationReadFromThePackage) {
  // The first value holds two addresses joined by a semicolon. It must come back from the
  // parameter map as one unsplit string, while the salt is expected in a field of its own.
  Sections params = {{"enterprise/auth-uris", "https://a.zel.invalid;https://b.zel.invalid"},
                     {"connect/analytics/countly-salt", "salt"}};
  // Signature length 0 writes the signature key without bytes, and isSigned must still be false
  // below.
  Bytes pkg = packageOf({{kVendorCertificatesSection, certificateSection({pemEntry(kRootA)})},
                         {kVendorBootstrapSection, bootstrapDocument(params, 0)}});
  VendorConfig v(pkg.data(), int(pkg.size()), false);
  const BootstrapConfig& b = v.bootstrapConfig();
  EXPECT_EQ(b.configCount, 18);
  // Asserted, not just expected, because the next check reads element 0.
  ASSERT_EQ(b.bootstrapUris.size(), 1u);
  EXPECT_STREQ(b.bootstrapUris[0].str(),
               "https://bootstrap1.zel.invalid:443/bootstrap/1.2/configuration");
  EXPECT_TRUE(b.discoveryUris.empty());
  EXPECT_EQ(b.validFrom, 133500000000000000LL);
  EXPECT_EQ(b.maxAge, 345600 * plat::kTimeSecond);
  EXPECT_EQ(b.maxBackoffSecs, 300);
  EXPECT_FALSE(b.isSigned);
  EXPECT_STREQ(b.analyticsSalt.str(), "salt");
  // The package sets a salt but no API key, so the field must be null, not an empty text.
  EXPECT_TRUE(b.analyticsApiKey.isNull());
  EXPECT_EQ(b.parameters.at("enterprise/auth-uris"), "https://a.zel.invalid;https://b.zel.invalid");
}

// Every case holds exactly one loadable root, so the count is 1 throughout. What changes is where
// the bad entries stand and what gets logged for them.
TEST_F(VendorConfigTest, BadCertificateOnlyLosesItself) {
  struct Case {
    const char* name;
    std::vector<BedPtr> elements;
    // One expected prefix for each bad element, in list order. The number in quotes is the
    // element's index: with a good root first and the corrupt one second, the message names "1".
    std::vector<std::string> logged;
  };
  std::string corrupt = kRootA;
  // Changes one character in the middle of the text. An A becomes B and anything else becomes A,
  // so the result differs from the original whatever stood there.
  corrupt[corrupt.size() / 2] = corrupt[corrupt.size() / 2] == 'A' ? 'B' : 'A';
  // An element that is a string instead of a map, and below it a map without the PEM key. They
  // fail at different steps, hence the two different messages in the last case.
  BedPtr notMap = makeBed<BedString>("x");
  BedPtr noPem = makeBed<BedMap>();
  const Case cases[] = {
      {"garbage before a good one",
       {pemEntry("not a certificate"), pemEntry(kRootB)},
       {"Error in Certificate \"0\": "}},
      {"a corrupt one after a good one",
       {pemEntry(kRootB), pemEntry(corrupt)},
       {"Error in Certificate \"1\": "}},
      {"elements of the wrong shape",
       {notMap, noPem, pemEntry(kRootA)},
       {"Error in Certificate \"0\": Unexpected BED type",
        "Error in Certificate \"1\": BED key 'zel/PEM-certificate' not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pkg = packageOf({{kVendorCertificatesSection, certificateSection(c.elements)},
                           {kVendorBootstrapSection, bootstrapDocument({})}});
    // Set up before the configuration is built, since the messages are written by its constructor.
    plattest::LogCapture log({"VendorConfig"}, 0);
    VendorConfig v(pkg.data(), int(pkg.size()), false);
    EXPECT_EQ(v.certificateCount(), 1);
    // Exactly one message for each bad element and none for the good one. The assertion also keeps
    // the index in the loop below within log.texts.
    ASSERT_EQ(log.texts.size(), c.logged.size()) << log.all();
    for (size_t i = 0; i < c.logged.size(); i++)
      EXPECT_EQ(log.texts[i].rfind(c.logged[i], 0), 0u) << log.all();
  }
}

// The failures fall into two groups. Trouble with the package or its certificates is a
// configuration error named ConfigPkg; trouble inside the bootstrap document is a bootstrap error,
// named GeneralError for a bad value and BED for data of the wrong form.
TEST_F(VendorConfigTest, UnusablePackagesAreRefused) {
  struct Case {
    const char* name;
    Sections sections;
    int service;
    const char* errorName;
    const char* message;  // the start of it
    // Whether "Unable to read VendorConfig: " is logged. In the table this goes with the service:
    // true for each configuration error, false for each bootstrap error.
    bool logsUnable;
  };
  // Usable sections shared by the cases, so that each package has one thing wrong and the error
  // can be put down to it.
  std::string bootstrap = bootstrapDocument({});
  std::string certs = certificateSection({pemEntry(kRootA)});
  const Case cases[] = {
      {"no certificate section",
       {{kVendorBootstrapSection, bootstrap}},
       kServiceConfiguration,
       "ConfigPkg",
       "Hosted Configuration error: vendorCfg.Certificates package does not exist",
       true},
      {"no bootstrap section",
       {{kVendorCertificatesSection, certs}},
       kServiceConfiguration,
       "ConfigPkg",
       "Hosted Configuration error: vendorCfg.BootstrapConfig package does not exist",
       true},
      {"empty certificate list",
       {{kVendorCertificatesSection, certificateSection({})}, {kVendorBootstrapSection, bootstrap}},
       kServiceConfiguration,
       "ConfigPkg",
       "Hosted Configuration error: Could not load any certificates from VendorConfig",
       true},
      {"no certificate loads",
       {{kVendorCertificatesSection, certificateSection({pemEntry("junk")})},
        {kVendorBootstrapSection, bootstrap}},
       kServiceConfiguration,
       "ConfigPkg",
       "Hosted Configuration error: Could not load any certificates from VendorConfig",
       true},
      {"no certificates key",
       {{kVendorCertificatesSection, bytesOf(BedMap())}, {kVendorBootstrapSection, bootstrap}},
       kServiceConfiguration,
       "ConfigPkg",
       "Hosted Configuration error: BED key 'certificates' not found",
       true},
      {"certificate section no BED",
       {{kVendorCertificatesSection, "\xff"}, {kVendorBootstrapSection, bootstrap}},
       kServiceConfiguration,
       "ConfigPkg",
       "Hosted Configuration error: ",
       true},
      {"signed built-in bootstrap",
       {{kVendorCertificatesSection, certs}, {kVendorBootstrapSection, bootstrapDocument({}, 256)}},
       kServiceBootstrap,
       "GeneralError",
       "Hosted Bootstrap error: Bootstrap signature unverifiable",
       false},
      {"bootstrap config-count 0",
       {{kVendorCertificatesSection, certs},
        {kVendorBootstrapSection,
         bootstrapDocument({}, -1,
                           [](BedMap& c) { c.set("btp/config-count", makeBed<BedInt>(0)); })}},
       kServiceBootstrap,
       "GeneralError",
       "Hosted Bootstrap error: Invalid \"btp/config-count\", must be >= 1",
       false},
      {"bootstrap http discovery",
       {{kVendorCertificatesSection, certs},
        {kVendorBootstrapSection, bootstrapDocument({}, -1,
                                                    [](BedMap& c) {
                                                      // Replaces the address that bootstrapDocument has
                                                      // already set. The value is a well-formed address
                                                      // apart from its http scheme, and the expected
                                                      // message quotes it in full.
                                                      c.set("btp/initial-discovery-uri",
                                                            makeBed<BedString>(
                                                                "http://d.zel.invalid/"));
                                                    })}},
       kServiceBootstrap,
       "GeneralError",
       "Hosted Bootstrap error: Invalid URI scheme: http://d.zel.invalid/",
       false},
      {"bootstrap max age no integer",
       {{kVendorCertificatesSection, certs},
        {kVendorBootstrapSection,
         bootstrapDocument({}, -1,
                           [](BedMap& c) { c.set("btp/max-age-secs", makeBed<BedString>("1")); })}},
       kServiceBootstrap,
       "BED",
       "Hosted Bootstrap error: ",
       false},
      {"bootstrap no BED",
       {{kVendorCertificatesSection, certs}, {kVendorBootstrapSection, "\x01"}},
       kServiceBootstrap,
       "BED",
       "Hosted Bootstrap error: ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pkg = packageOf(c.sections);
    plattest::LogCapture log({"VendorConfig"}, 0);
    // The exception is caught by hand because its service, name and message are all compared,
    // which EXPECT_THROW can't do.
    try {
      VendorConfig v(pkg.data(), int(pkg.size()), false);
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const HostedException& e) {
      EXPECT_EQ(e.service(), c.service);
      EXPECT_STREQ(e.errorName(), c.errorName);
      // rfind with position 0 finds the text only at the very start, so this is a prefix test.
      // Cases whose message ends in details from the decoder give just the fixed beginning.
      EXPECT_EQ(std::string(e.message()).rfind(c.message, 0), 0u) << e.message();
    }
    // Compared in both directions: bootstrap errors must also stay free of this message.
    EXPECT_EQ(log.hasTextStarting("Unable to read VendorConfig: "), c.logsUnable) << log.all();
  }
}

// The counterpart of the "signed built-in bootstrap" case above, where 256 bytes are refused as
// unverifiable. Here the key is present but has no bytes, and the package loads.
TEST_F(VendorConfigTest, EmptySignatureCountsAsNone) {
  Bytes pkg = packageOf({{kVendorCertificatesSection, certificateSection({pemEntry(kRootA)})},
                         {kVendorBootstrapSection, bootstrapDocument({}, 0)}});
  VendorConfig v(pkg.data(), int(pkg.size()), false);
  EXPECT_EQ(v.certificateCount(), 1);
}

// The package gives an address, then a user setting tries to replace it. With test features the
// user's value wins; without them the package's value stays in force.
TEST_F(VendorConfigTest, PortalAddressYieldsToUsersOnlyWithTestFeatures) {
  struct Case {
    const char* name;
    bool testFeatures;
    const char* expected;
  };
  const Case cases[] = {
      {"test features", true, "https://user.example/portal"},
      {"policy", false, "https://portal.zel.invalid/second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The portal address is listed twice on purpose. The policy case expects ".../second", so the
    // later entry of a repeated name wins, even with another parameter in between.
    Sections params = {{"enterprise/portal-uri", "https://portal.zel.invalid/first"},
                       {"enterprise/website-uri", "https://www.zel.invalid/"},
                       {"enterprise/portal-uri", "https://portal.zel.invalid/second"}};
    Bytes pkg = packageOf({{kVendorCertificatesSection, certificateSection({pemEntry(kRootA)})},
                           {kVendorBootstrapSection, bootstrapDocument(params)}});
    VendorConfig v(pkg.data(), int(pkg.size()), c.testFeatures);
    EXPECT_EQ(paramValue("_ProductUri"), "https://www.zel.invalid/");
    {
      // Set after the vendor configuration, so the user's value comes last and still has to lose
      // in the policy case. The braces end its life before TearDown clears the policy value.
      zeltest::ScopedParam user("_PortalUri", "https://user.example/portal");
      EXPECT_EQ(paramValue("_PortalUri"), c.expected);
    }
    // The framework calls TearDown once, after the whole loop. Without this call the values of one
    // case would still be set when the next begins.
    TearDown();
  }
}

// A client certificate and its key count only as a pair. If either section is missing both results
// are empty, yet the package still loads with its 2 roots.
TEST(HostedConfig, ClientCertificateOnlyWithItsKey) {
  struct Case {
    const char* name;
    // Appended to the good sections, so the package is usable in each case and only the client
    // part varies.
    Sections extra;
    std::string certificate, key;
  };
  const Case cases[] = {
      {"both", {{kClientCertificateSection, "CERT"}, {kClientKeySection, "KEY"}}, "CERT", "KEY"},
      {"certificate without key", {{kClientCertificateSection, "CERT"}}, "", ""},
      {"key without certificate", {{kClientKeySection, "KEY"}}, "", ""},
      {"neither", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sections sections = goodSections();
    sections.insert(sections.end(), c.extra.begin(), c.extra.end());
    Bytes pkg = packageOf(sections);
    // The null after the package length is the store and the one after the password is the token.
    // The checks below show that the token stays null, while name, password and business id are
    // passed through.
    HostedConfig h("principal", pkg.data(), int(pkg.size()), nullptr, "pw", nullptr, "business-1",
                   false);
    // Turns a buffer into text by its length, as the sections hold plain bytes without a
    // terminating zero.
    auto text = [](const plat::MBuf<unsigned char>& b) {
      return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
    };
    EXPECT_EQ(text(h.clientCertificate()), c.certificate);
    EXPECT_EQ(text(h.clientKey()), c.key);
    // Asked only where a key is expected, since the other cases leave the buffer empty.
    if (!c.key.empty()) {
      EXPECT_TRUE(h.clientKey().isSecure());
    }
    EXPECT_STREQ(h.principalName().str(), "principal");
    EXPECT_STREQ(h.principalPassword().str(), "pw");
    EXPECT_TRUE(h.principalToken().isNull());
    EXPECT_STREQ(h.businessId().str(), "business-1");
    EXPECT_EQ(h.vendorConfig()->certificateCount(), 2);
  }
}

// A null business id makes the constructor generate one. Two configurations over the same package
// must differ, so the id can't be derived from the package alone.
TEST(HostedConfig, GeneratesADifferentBusinessIdEachTime) {
  Bytes pkg = packageOf(goodSections());
  HostedConfig a(nullptr, pkg.data(), int(pkg.size()), nullptr, nullptr, nullptr, nullptr, false);
  HostedConfig b(nullptr, pkg.data(), int(pkg.size()), nullptr, nullptr, nullptr, nullptr, false);
  // Checked for null first, because the length and the comparison below need a real string.
  ASSERT_FALSE(a.businessId().isNull());
  EXPECT_EQ(a.businessId().length(), 36);
  EXPECT_EQ(b.businessId().length(), 36);
  EXPECT_STRNE(a.businessId().str(), b.businessId().str());
  EXPECT_TRUE(a.principalName().isNull());
}

// Each of these fails as a configuration error with the same name, whether the bytes can't be read
// as a package or the package has nothing in it. The message is left uncompared.
TEST(HostedConfig, UnusablePackageIsAConfigurationError) {
  struct Case {
    const char* name;
    // The first package comes from PackageWriter and is whole but empty, so it is refused for what
    // it lacks. The other two are cut short and written out by hand.
    Bytes package;
  };
  const Case cases[] = {
      {"no sections", packageOf({})},
      {"truncated", Bytes{0x2E, 0xBE, 0xDE, 0xE0, 0, 0, 0, 40, 0, 0, 0, 5, 'a'}},
      {"shorter than the header", Bytes{0x2E, 0xBE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      HostedConfig h(nullptr, c.package.data(), int(c.package.size()), nullptr, nullptr, nullptr,
                     nullptr, false);
      ADD_FAILURE() << "accepted";
    } catch (const HostedException& e) {
      EXPECT_EQ(e.service(), kServiceConfiguration);
      EXPECT_STREQ(e.errorName(), "ConfigPkg");
    }
  }
}

}  // namespace
}  // namespace hosted

namespace hosted {
namespace {

TEST_F(VendorConfigTest, BuiltInPackage) {
  // Registration has to come before the lookup by name below.
  registerBuiltInCloudConfig();
  plat::BuiltInResource pkg = plat::findBuiltInResource("CloudConfig.pkg");
  // Stops the test before a null pointer reaches the reader.
  ASSERT_NE(pkg.data, nullptr);
  PackageReader reader(pkg.data, pkg.length);
  EXPECT_EQ(reader.sections().size(), 2u);
  VendorConfig v(pkg.data, pkg.length, false);
  // Checked twice: the number of roots reported as loaded, and the number that the trust manager's
  // lookup really holds.
  EXPECT_EQ(v.certificateCount(), 20);
  EXPECT_EQ(v.trustManager().lookup()->certificates().size(), 20u);
  // Nothing answers for this product: the built-in addresses resolve nowhere.
  EXPECT_NE(paramValue("_PortalUri").find(".invalid"), std::string::npos);
  EXPECT_NE(paramValue("_ProductUri").find(".invalid"), std::string::npos);

  // Decodes the document separately from VendorConfig, so the values in the package and the values
  // parsed from them can both be checked.
  BedDecoder d(v.bootstrapDocument().data(), v.bootstrapDocument().length());
  BedPtr top = decodeBedBody(d, nullptr, true);
  // A reference into top, which therefore has to stay alive for as long as content is used, down
  // to the end of the test.
  BedMap& content = top->asMap().get("any/signed-data").asMap();
  EXPECT_EQ(top->asMap().get("any/signed-data-signature").asOpaque().length(), 0);
  // makeTime is given whole seconds, so the rest is added in the time type's own units: 220 *
  // 10000 = 2200000.
  EXPECT_EQ(content.get("any/valid-from").asTime().value(),
            plat::makeTime(2026, 1, 19, 10, 0, 53) + 220 * 10000);
  EXPECT_EQ(content.get("btp/config-count").asInt().value(), 18);
  EXPECT_EQ(content.get("btp/max-age-secs").asInt().value(), 345600);
  EXPECT_EQ(content.get("btp/max-backoff-secs").asInt().value(), 300);
  EXPECT_STREQ(content.get("btp/initial-discovery-uri").asString().value(), "");
  const BedSeq& uris = content.getSeq("btp/bootstrap-uris");
  // Exactly three bootstrap addresses. The loop then checks only what they share, the scheme, port
  // and path, and leaves the host names open.
  ASSERT_EQ(uris.size(), 3);
  for (const BedPtr& u : uris) {
    std::string uri = u->asString().value();
    EXPECT_EQ(uri.rfind("https://", 0), 0u) << uri;
    EXPECT_NE(uri.find(".invalid:443/bootstrap/1.2/configuration"), std::string::npos) << uri;
  }
  // The configuration the bootstrap walk starts from, as read from it.
  const BootstrapConfig& b = v.bootstrapConfig();
  EXPECT_FALSE(b.isSigned);
  EXPECT_EQ(b.configCount, 18);
  EXPECT_EQ(b.bootstrapUris.size(), 3u);
  EXPECT_TRUE(b.discoveryUris.empty());
  EXPECT_EQ(b.maxAge, 345600 * plat::kTimeSecond);
  EXPECT_EQ(b.maxBackoffSecs, 300);
  // Ties the two readings together: the parsed field must equal the raw value in the document.
  EXPECT_EQ(b.validFrom, content.get("any/valid-from").asTime().value());
  // The analytics values are checked for presence and form only, so the test doesn't repeat their
  // text.
  ASSERT_FALSE(b.analyticsApiKey.isNull());
  EXPECT_EQ(b.analyticsApiKey.length(), 40);
  ASSERT_FALSE(b.analyticsSalt.isNull());
  EXPECT_EQ(b.analyticsSalt.length(), 25);
  ASSERT_FALSE(b.analyticsUri.isNull());
  EXPECT_EQ(std::string(b.analyticsUri.str()).rfind("https://", 0), 0u);

  // The whole hosted configuration over it: nothing cached yet.
  HostedConfig h(nullptr, pkg.data, pkg.length, nullptr, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(h.vendorConfig()->bootstrapConfig().configCount, 18);
  // The store passed above is null, but a cache object must exist all the same; it merely holds no
  // valid entry.
  ASSERT_NE(h.bootstrapCache().get(), nullptr);
  EXPECT_FALSE(h.bootstrapCache()->isValid());

  // Collected in a set, so the order in the package doesn't matter. Comparing the whole set makes
  // both an added and a removed parameter fail the test.
  std::set<std::string> names;
  for (const BedPtr& p : content.getSeq("any/parameters"))
    names.insert(p->asMap().get("any/name").asString().value());
  EXPECT_EQ(names, (std::set<std::string>{"connect/analytics/countly-api-key",
                                          "connect/analytics/countly-salt",
                                          "connect/analytics/countly-uri", "enterprise/portal-uri",
                                          "enterprise/website-uri"}));
}

}  // namespace
}  // namespace hosted

// The hosted configuration's bootstrap cache in a real file store: what one
// start stored, the next start under the same package reloads and verifies;
// a replaced package or a root that left it erases the entry.
namespace hosted {
namespace {

using testing::BootstrapPki;

class HostedConfigCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The signed replies need the test PKI. Where it couldn't be made the tests are skipped with
    // the reason and not failed.
    if (!BootstrapPki::instance().ok()) ZEL_SKIP_MISSING() << BootstrapPki::instance().why();
    ASSERT_FALSE(dir_.path().empty());
    store_ = std::make_unique<os::PersistentStoreFile>((dir_ / "store").c_str());
    // The package carries the root that signs the test documents, so a reply stored by one start
    // can be verified by another.
    package_ = packageWith(BootstrapPki::instance().rootPem(), {});
  }

  // A package with a single root. Changing the parameters alone changes its checksum and keeps the
  // trust; changing the root changes both.
  static Bytes packageWith(const std::string& root, const Sections& params) {
    return packageOf({{kVendorCertificatesSection, certificateSection({pemEntry(root)})},
                      {kVendorBootstrapSection, bootstrapDocument(params)}});
  }
  // Stands for one start of the program. The store is passed as a raw pointer and stays owned by
  // the fixture, so it survives from one start to the next.
  std::unique_ptr<HostedConfig> start(const Bytes& package, os::PersistentStore* store) {
    return std::make_unique<HostedConfig>("principal", package.data(), int(package.size()), store,
                                          nullptr, nullptr, "business-1", false);
  }
  // What a bootstrap server's signed reply leaves in the cache.
  void storeSignedReply(HostedConfig& h) {
    testing::Bytes doc = testing::signedDocument({});
    // Built with the trust manager of the given configuration, so the reply has to verify against
    // the roots of that start's package before it is cached.
    plat::SharedPtr<BootstrapConfig> config(new BootstrapConfig(doc.data(), int(doc.size()),
                                                                &h.vendorConfig()->trustManager(),
                                                                testing::kServiceUrl, false));
    // Read once, so that both times handed to the cache count from the same moment. saturatingAdd
    // keeps a very large maxAge from overflowing.
    int64_t now = plat::timeNow();
    h.bootstrapCache()->update(config, doc.data(), int(doc.size()), testing::kServiceUrl,
                               saturatingAdd(now, config->maxAge), now + plat::kTimeDay);
  }
  // Asks the store directly and not a HostedConfig, so it tells whether the entry itself is there,
  // whatever a cache object believes.
  bool stored() {
    plat::MBuf<unsigned char> v;
    return store_->get(kBootstrapCacheKey, v);
  }

  // Declared before the store, so it is destroyed after it: the directory still exists while the
  // store shuts down.
  zeltest::TempDir dir_{"zel-hosted-config"};
  std::unique_ptr<os::PersistentStoreFile> store_;
  Bytes package_;
};

TEST_F(HostedConfigCacheTest, EntryOfOneStartServesTheNext) {
  {
    // The inner scope destroys the first start before the next one is made, so the entry can only
    // travel through the store.
    auto h = start(package_, store_.get());
    ASSERT_NE(h->bootstrapCache().get(), nullptr);
    EXPECT_FALSE(h->bootstrapCache()->isValid());
    EXPECT_EQ(h->bootstrapCache()->sourceUrl(), nullptr);
    storeSignedReply(*h);
    EXPECT_TRUE(h->bootstrapCache()->isValid());
  }
  ASSERT_TRUE(stored());
  // The second round shows that loading leaves the entry in place. If a start used it up or erased
  // it, one restart would pass and the next would fail.
  for (int restart = 1; restart <= 2; restart++) {
    SCOPED_TRACE(restart);
    plattest::LogCapture log({"BootstrapCache"});
    auto h = start(package_, store_.get());
    const BootstrapCache& cache = *h->bootstrapCache();
    EXPECT_TRUE(cache.isValid());
    EXPECT_TRUE(cache.isFresh());
    EXPECT_STREQ(cache.sourceUrl(), testing::kServiceUrl);
    // The checks below look inside the configuration, which has to be there first.
    ASSERT_NE(cache.config().get(), nullptr);
    EXPECT_TRUE(cache.config()->isSigned);
    ASSERT_EQ(cache.config()->bootstrapUris.size(), 1u);
    EXPECT_STREQ(cache.config()->bootstrapUris[0].str(), testing::kServiceUrl);
    EXPECT_FALSE(log.hasTextStarting("Unable to read cache: ")) << log.all();
  }
}

// An entry is tied both to the package that was in use when it was stored and to the roots that
// verify it. Losing either makes the cache invalid and removes the entry from the store.
TEST_F(HostedConfigCacheTest, EntryUnderAnotherPackageIsErased) {
  struct Case {
    const char* name;
    Bytes package;
    const char* reason;  // null: kept
  };
  // The second package is built anew from the same content and keeps the entry, so its content
  // counts and not its buffer. The last one differs in checksum as well as in root, yet the
  // untrusted certificate is the reason expected.
  const Case cases[] = {
      {"the same package", package_, nullptr},
      {"the same package again, with the signing root",
       packageWith(BootstrapPki::instance().rootPem(), {}), nullptr},
      {"the package replaced",
       packageWith(BootstrapPki::instance().rootPem(), {{"enterprise/portal-uri", "https://p/"}}),
       "Checksum of package file does not match that in the cache"},
      {"the signing root left the package", packageWith(kRootA, {}),
       "Hosted Bootstrap error: Untrusted Bootstrap certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stores a fresh entry for every case, because the cases that erase it leave nothing for the
    // next. The temporary configuration is gone at the end of this statement.
    storeSignedReply(*start(package_, store_.get()));
    ASSERT_TRUE(stored());
    // Begins after the entry is stored, so it holds only what the start under test logs.
    plattest::LogCapture log({"BootstrapCache"});
    auto h = start(c.package, store_.get());
    EXPECT_EQ(h->bootstrapCache()->isValid(), c.reason == nullptr);
    // The cache being invalid isn't enough: the entry must also have left the store, or stay in it
    // if it was kept.
    EXPECT_EQ(stored(), c.reason == nullptr);
    if (c.reason) {
      EXPECT_EQ(h->bootstrapCache()->config().get(), nullptr);
      EXPECT_TRUE(log.has(std::string("BootstrapCache: Unable to read cache: ") + c.reason))
          << log.all();
    }
  }
}

TEST_F(HostedConfigCacheTest, WithoutStoreTheCacheLivesInMemory) {
  // Puts a valid entry into the real store first. Without it, the invalid cache below would prove
  // nothing about the store being left alone.
  storeSignedReply(*start(package_, store_.get()));
  auto h = start(package_, nullptr);
  EXPECT_FALSE(h->bootstrapCache()->isValid());  // the store was not read
  storeSignedReply(*h);
  EXPECT_TRUE(h->bootstrapCache()->isValid());
  EXPECT_EQ(h->store(), nullptr);
}

}  // namespace
}  // namespace hosted
