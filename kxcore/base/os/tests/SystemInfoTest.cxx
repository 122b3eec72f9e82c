#include "os/SystemInfo.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "OsTestUtil.h"
#include "os/HostName.h"
#include "os/SystemRoot.h"
#include "plat/DString.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"

namespace {

// Points the system root at a fixture tree for the test's lifetime.
class FixtureRoot {
 public:
  explicit FixtureRoot(const char* name) {
    std::string root = std::string(ZEL_TEST_DATA_DIR) + "/" + name;
    os::setSystemRoot(root.c_str());
  }
  ~FixtureRoot() { os::setSystemRoot(nullptr); }
};

const char* orNull(const plat::String& s) {
  return s.isNull() ? "<null>" : s.str();
}

TEST(ReadConfigLine, UnquotesValues) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;  // null: the line is skipped
  };
  const Case cases[] = {
      {"NAME=plain", "NAME", "plain"},
      {"NAME=", "NAME", ""},
      {"NAME=\"Debian GNU/Linux\"", "NAME", "Debian GNU/Linux"},
      {"NAME='Lab PC'", "NAME", "Lab PC"},
      {"NAME=\"a\\\"b\\\\c\\$d\\`e\\'f\"", "NAME", "a\"b\\c$d`e'f"},  // escapes dropped
      {"NAME=\"a\\nb\"", "NAME", "a\\nb"},                            // before a letter kept
      {"NAME='a\\\"b'", "NAME", "a\\\"b"},                            // single quotes: literal
      {"NAME=\"open", "NAME", nullptr},
      {"NAME=\"", "NAME", nullptr},
      {"NAME=\"mixed'", "NAME", nullptr},
      {"no equals sign", "no equals sign", nullptr},
      {"A=b=c", "A", "b=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = std::string(c.line) + "\n";
    rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
    plat::DString line;
    const char* value = os::readConfigLine(in, line);
    if (c.value) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
      EXPECT_STREQ(line.str(), c.key);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
  rdr::MemInStream empty("", 0);
  plat::DString line;
  EXPECT_THROW(os::readConfigLine(empty, line), rdr::EndOfStream);
}

TEST(ParseReleaseFile, NameAndVersionFromTheFirstLine) {
  struct Case {
    const char* firstLine;
    const char* distName;
    const char* result;  // null: none
  };
  const Case cases[] = {
      {"CentOS Linux release 7.9.2009 (Core)", nullptr, "CentOS Linux 7.9.2009"},
      {"Fedora release 38 (Thirty Eight)", nullptr, "Fedora 38"},
      {"Raspbian GNU/Linux (buster)", nullptr, "Raspbian GNU/Linux"},
      {"10.13", "debian", "Debian 10.13"},
      {"Foo Linux 2.1 (x)", nullptr, nullptr},  // neither "release" nor a name
      {"(only)", nullptr, nullptr},
      {"release", nullptr, nullptr},
      {"", "debian", nullptr},
      {"Slackware 15.0", "slackware", "Slackware Slackware"},
  };
  ostest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    ostest::writeFile(dir / "release", std::string(c.firstLine) + "\nsecond line\n");
    plat::String result = os::parseReleaseFile((dir / "release").c_str(), c.distName);
    EXPECT_STREQ(orNull(result), c.result ? c.result : "<null>");
  }
  EXPECT_TRUE(os::parseReleaseFile((dir / "none").c_str(), "debian").isNull());
}

TEST(Distribution, FromTheFixtureSystems) {
  struct Case {
    const char* root;
    const char* distribution;
    bool debianLike;
  };
  const Case cases[] = {
      {"debian", "Debian GNU/Linux 12", true},
      {"ubuntu", "Ubuntu 22.04", true},  // ID_LIKE in any case
      {"lsbonly", "Raspbian 10", true},  // os-release without VERSION_ID
      {"centos", "CentOS Linux 7.9.2009", false},
      {"debversion", "Debian 10.13", false},
      {"badfiles", "Fedora 38", false},
      {"badquotes", nullptr, false},
      {"none-such", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    FixtureRoot root(c.root);
    EXPECT_STREQ(orNull(os::getDistribution()), c.distribution ? c.distribution : "<null>");
    EXPECT_EQ(os::isDebianLike(), c.debianLike);
  }
}

TEST(Distribution, ReadDistributionKeysTakesTheLastLines) {
  ostest::TempDir dir;
  ostest::writeFile(dir / "os-release", "NAME=First\nVERSION_ID=1\nNAME=\"Second\"\n");
  EXPECT_STREQ(orNull(os::readDistributionKeys((dir / "os-release").c_str(), "NAME", "VERSION_ID")),
               "Second 1");
  EXPECT_TRUE(os::readDistributionKeys((dir / "os-release").c_str(), "NAME", "MISSING").isNull());
}

TEST(HostNames, PrettyNameFromMachineInfo) {
  plat::String shortName = os::getHostName();
  struct Case {
    const char* root;
    std::string expected;
  };
  const Case cases[] = {
      {"pc", "Lab PC"},  // the empty value is passed over
      {"badquotes", shortName.str()},
      {"none-such", shortName.str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    FixtureRoot root(c.root);
    EXPECT_EQ(std::string(os::getPrettyHostName().str()), c.expected);
  }
}

TEST(HostNames, FullNameKeepsADottedName) {
  plat::String full = os::getFullHostName();
  plat::String shortName = os::getHostName();
  EXPECT_EQ(strncmp(full.str(), shortName.str(), shortName.length()), 0) << full.str();
}

// Read-only checks of the real machine.
TEST(RealSystem, DescriptionsParse) {
  plat::String osName = os::getOsName();
  EXPECT_EQ(std::string(osName.str()).rfind("Linux ", 0), 0u) << osName.str();
  EXPECT_EQ(strchr(osName.str(), '-'), nullptr) << osName.str();
  char arch[32];
  os::getMachineArch(arch);
  EXPECT_GT(strlen(arch), 0u);
  // The whole release: the OS name holds it up to its first '-'.
  char kernel[64];
  os::getKernelVersion(kernel);
  std::string release(kernel);
  EXPECT_EQ(std::string(osName.str()), "Linux " + release.substr(0, release.find('-')));
  plat::String user = os::getUserName(true);
  EXPECT_FALSE(user.empty());
  plat::String distribution = os::getDistribution();
  if (!distribution.isNull()) {
    EXPECT_NE(strchr(distribution.str(), ' '), nullptr);
  }
}

}  // namespace
