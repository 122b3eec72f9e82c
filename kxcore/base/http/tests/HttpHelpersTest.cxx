// Dates, reason phrases, HttpError and the User-Agent text.

#include <gtest/gtest.h>

#include <string>

#include "../../os/tests/OsTestUtil.h"
#include "http/HttpHelpers.h"
#include "os/SystemInfo.h"
#include "os/SystemRoot.h"
#include "plat/Time.h"
#include "product/init.h"

namespace {

TEST(HttpDate, FormsAndRefusals) {
  const int64_t when = plat::makeTime(1994, 11, 6, 8, 49, 37);
  const struct {
    const char* text;
    bool ok;
    int year;  // 0: the time above
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 0},
      {"Sun Nov  6 08:49:37 1994", true, 0},
      {"Mon, 06 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
      {"Sun, 06 nov 1994 08:49:37 GMT", false, 0},
      {"Sun Nov 06 08:49:37 1994", false, 0},
      {"Sun, 31 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49 GMT", false, 0},
      {"", false, 0},
      // Two-digit years: more than 50 years ahead is the past century.
      {"Saturday, 05-Nov-05 08:49:37 GMT", true, 2005},
      {"Saturday, 06-Nov-49 08:49:37 GMT", true, 2049},
      {"Saturday, 06-Nov-99 08:49:37 GMT", true, 1999},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 1994},
      {"Friday, 05-Nov-05 08:49:37 GMT", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t t = 0;
    ASSERT_EQ(http::parseHttpDate(t, c.text), c.ok);
    if (!c.ok) {
      EXPECT_THROW(http::parseHttpDateOrThrow(c.text), plat::Exception);
      continue;
    }
    if (c.year == 0)
      EXPECT_EQ(t, when);
    else
      EXPECT_EQ(plat::breakDownTime(t).tm_year + 1900, c.year);
  }
  try {
    http::parseHttpDateOrThrow("nope");
    FAIL();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "invalid HTTP date (nope)");
  }
  EXPECT_EQ(http::formatHttpDate(when), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpStatus, TextsAndError) {
  EXPECT_STREQ(http::statusText(404), "Not Found");
  EXPECT_STREQ(http::statusText(407), "Proxy Authentication Required");
  EXPECT_STREQ(http::statusText(418), "Unknown Error");
  EXPECT_STREQ(http::statusText(306), "Unknown Error");
  http::HttpError e(404);
  EXPECT_STREQ(e.message(), "HTTP status 404 (Not Found)");
  EXPECT_STREQ(e.type(), "HttpStatus404");
  EXPECT_EQ(e.status(), 404);
}

class UserAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostest::setTestAppInfo();
    savedVersion = product::versionText;
    product::versionText = plat::String("2.4.1 (r37)");
  }
  void TearDown() override {
    product::versionText = savedVersion;
    http::setDesktopEnvironment(nullptr);
    os::setSystemRoot(nullptr);
  }
  plat::String savedVersion;
  ostest::TempDir root;
};

TEST_F(UserAgentTest, PartsWithAndWithoutDistributionAndDesktop) {
  char arch[32];
  os::getMachineArch(arch);
  std::string osPart = std::string(os::getOsName().str()) + "; " + arch;

  os::setSystemRoot(root.path().c_str());
  std::string bare = http::userAgent().str();
  EXPECT_EQ(bare.rfind("zeltest/2.4.1 (" + osPart + "; ", 0), 0u) << bare;
  EXPECT_EQ(bare.back(), ')');

  ostest::writeFile(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  http::setDesktopEnvironment("GNOME");
  std::string full = http::userAgent().str();
  plat::String dist = os::getDistribution();
  ASSERT_FALSE(dist.empty());
  EXPECT_EQ(full.rfind("zeltest/2.4.1 (GNOME; " + std::string(dist.str()) + "; " + osPart, 0), 0u)
      << full;

  // The desktop text comes from a less privileged program.
  http::setDesktopEnvironment("Desk\r\nX-Evil: 1");
  std::string evil = http::userAgent().str();
  EXPECT_EQ(evil.find_first_of("\r\n"), std::string::npos) << evil;
  EXPECT_NE(evil.find("DeskX-Evil: 1; "), std::string::npos) << evil;

  auto parts = http::userAgentParts(full.c_str());
  EXPECT_STREQ(parts.product.str(), "zeltest");
  EXPECT_STREQ(parts.version.str(), "2.4.1");
  EXPECT_STREQ(parts.platform.str(), "GNOME");
  EXPECT_STREQ(http::userAgentProduct(full.c_str()).str(), "zeltest");
  EXPECT_STREQ(http::userAgentProductVersion(full.c_str()).str(), "zeltest/2.4.1");
}

TEST(UserAgentSplit, Table) {
  const struct {
    const char* text;
    const char* product;
    const char* version;
    const char* platform;
    const char* locale;
  } cases[] = {
      {"app/1.2 (GNOME; Linux 6.1; x86_64; de_DE)", "app", "1.2", "GNOME", "de_DE"},
      {"app/1.2 (Linux 6.1; x86_64; pt-BR)", "app", "1.2", "Linux 6.1", "pt-BR"},
      {"/1.2 (x; y)", nullptr, "1.2", "x", "y"},
      {"no slash", nullptr, nullptr, nullptr, nullptr},
      {"app/1.2", "app", "1.2", nullptr, nullptr},
      {"app/1.2 (a; b c)", "app", "1.2", "a", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = http::userAgentParts(c.text);
    EXPECT_STREQ(p.product.get(), c.product);
    EXPECT_STREQ(p.version.get(), c.version);
    EXPECT_STREQ(p.platform.get(), c.platform);
    EXPECT_STREQ(http::userAgentLocale(c.text).get(), c.locale);
  }
}

}  // namespace
