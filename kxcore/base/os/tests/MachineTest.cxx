#include <ctype.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OsTestUtil.h"
#include "crypto/Entropy.h"
#include "crypto/impl/EntropyDevice.h"
#include "io/SocketUtil.h"
#include "os/GroupInfo.h"
#include "os/HardwareInfo.h"
#include "os/MacAddresses.h"
#include "os/PrimaryAddress.h"
#include "os/SystemRoot.h"
#include "os/UserGroups.h"
#include "os/UserInfo.h"
#include "os/impl/SystemFiles.h"
#include "plat/Exception.h"

namespace {

class FixtureRoot {
 public:
  explicit FixtureRoot(const std::string& root) { os::setSystemRoot(root.c_str()); }
  ~FixtureRoot() { os::setSystemRoot(nullptr); }
};

std::string fixture(const char* name) {
  return std::string(ZEL_TEST_DATA_DIR) + "/" + name;
}

const char* orNull(const char* s) {
  return s ? s : "<null>";
}

TEST(Chassis, SmbiosCodesMapToForms) {
  ostest::TempDir dir;
  struct Case {
    const char* line;
    const char* form;
  };
  const Case cases[] = {
      {"3", "DESKTOP"},     {"7", "DESKTOP"},     {"8", "LAPTOP"},   {"10\n", "LAPTOP"},
      {"12", "LAPTOP"},     {"13", "ALL_IN_ONE"}, {"14", "LAPTOP"},  {"15", "DESKTOP"},
      {"16", "DESKTOP"},    {"17", nullptr},      {"18", "RACK"},    {"23", "RACK"},
      {"24", "DESKTOP"},    {"25", "RACK"},       {"30", nullptr},   {"2", nullptr},
      {"desktop", nullptr}, {"", nullptr},        {"10 x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ostest::writeFile(dir / "chassis_type", c.line);
    EXPECT_STREQ(orNull(os::impl::readChassisType((dir / "chassis_type").c_str())), orNull(c.form));
  }
  EXPECT_EQ(os::impl::readChassisType((dir / "none").c_str()), nullptr);
}

TEST(Chassis, FirstAnswerIsKept) {
  const char* first;
  {
    FixtureRoot root(fixture("pc"));
    first = os::getChassisType();
    EXPECT_STREQ(first, "LAPTOP");
  }
  FixtureRoot root(fixture("badfiles"));
  EXPECT_EQ(os::getChassisType(), first);
}

TEST(HardwareInfo, KernelParametersAndModels) {
  struct Case {
    const char* root;
    const char* model;
    bool displayEngine;
  };
  const Case cases[] = {
      {"pi", "Raspberry Pi 4 Model B Rev 1.4", true},    // the device-tree model
      {"pirev", "Raspberry Pi Model A+ (0x12)", false},  // the last boardrev wins
      {"pc", "Unknown device", false},
      {"none-such", "Unknown device", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    FixtureRoot root(fixture(c.root));
    os::HardwareInfo info;
    EXPECT_STREQ(info.modelName().str(), c.model);
    EXPECT_STREQ(os::getSystemInfo().str(), c.model);
    EXPECT_EQ(os::isDisplayEngineEnabled(), c.displayEngine);
  }
  FixtureRoot root(fixture("pirev"));
  os::HardwareInfo info;
  EXPECT_STREQ(info.kernelParam("bcm2709.boardrev").str(), "0x12");
  EXPECT_STREQ(info.kernelParam("dma.dmachans").str(), "0x7f35");
  EXPECT_TRUE(info.kernelParam("quiet").isNull());  // no '='
  EXPECT_TRUE(info.kernelParam("absent").isNull());
}

TEST(HardwareInfo, BoardRevisions) {
  struct Case {
    const char* revision;
    const char* model;
  };
  const Case cases[] = {
      {"0x2", "Raspberry Pi Model B (0x2)"},
      {"0x5", "Raspberry Pi Model B Rev 2.0 (0x5)"},
      {"0xe", "Raspberry Pi Model B Rev 2.0 512MB (0xe)"},
      {"0x13", "Raspberry Pi Model B+ (0x13)"},
      {"0x14", "Raspberry Pi Compute Module 1 (0x14)"},
      {"0x900093", "Raspberry Pi Zero (0x900093)"},
      {"0x9000c1", "Raspberry Pi Zero W (0x9000c1)"},
      {"0xa22042", "Raspberry Pi 2 Model B (0xa22042)"},
      {"0xa02082", "Raspberry Pi 3 Model B (0xa02082)"},
      {"0xa020a0", "Raspberry Pi Compute Module 3 (0xa020a0)"},
      {"0xc03111", "Raspberry Pi Unknown model (0xc03111)"},
      {"zz", "Raspberry Pi Unknown model (0x0)"},
  };
  ostest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision);
    ostest::writeFile(dir / "proc/cmdline", std::string("bcm2708.boardrev=") + c.revision + "\n");
    FixtureRoot root(dir.path());
    os::HardwareInfo info;
    EXPECT_STREQ(info.modelName().str(), c.model);
  }
}

struct sockaddr hwAddr(int family, std::initializer_list<unsigned char> bytes) {
  struct sockaddr a;
  memset(&a, 0, sizeof(a));
  a.sa_family = static_cast<sa_family_t>(family);
  int i = 0;
  for (unsigned char b : bytes)
    a.sa_data[i++] = static_cast<char>(b);
  return a;
}

TEST(MacAddresses, UsableHardwareAddressesOnce) {
  struct Case {
    const char* name;
    struct sockaddr addr;
    std::vector<std::string> list;  // after adding, to a list that holds "001122334455"
  };
  const Case cases[] = {
      {"ethernet",
       hwAddr(ARPHRD_ETHER, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}),
       {"001122334455", "deadbeef0001"}},
      {"ppp", hwAddr(ARPHRD_PPP, {0x02, 0, 0, 0, 0, 0x09}), {"001122334455", "020000000009"}},
      {"same again", hwAddr(ARPHRD_ETHER, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), {"001122334455"}},
      {"all zero", hwAddr(ARPHRD_ETHER, {}), {"001122334455"}},
      {"loopback", hwAddr(ARPHRD_LOOPBACK, {1, 2, 3, 4, 5, 6}), {"001122334455"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::StringList list;
    list.add("001122334455");
    os::impl::addHardwareAddress("eth0", c.addr, list);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.list);
  }
}

TEST(MacAddresses, InterfacesFromProcNetDev) {
  int sock = os::createSocket(AF_INET, SOCK_DGRAM, 0);
  ostest::LogCapture log("EthernetMacAddr");
  plat::StringList list;
  // lo has no MAC address; nosuch0 does not exist: both are only logged.
  os::impl::addProcNetDevMacs(sock, fixture("pc/proc/net/dev").c_str(), list);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(log.contains("Unrecognised family: 772"));
  EXPECT_TRUE(log.contains("ioctl(SIOCGIFHWADDR)"));
  os::impl::addProcNetDevMacs(sock, fixture("badfiles/proc/net/dev").c_str(), list);
  EXPECT_TRUE(log.contains("/proc/net/dev in wrong format"));
  os::impl::addProcNetDevMacs(sock, fixture("none-such").c_str(), list);
  os::closeFd(sock);
}

TEST(MacAddresses, RealInterfacesGiveHexAddresses) {
  plat::StringList list;
  os::getMacAddresses(list);
  for (const plat::String& mac : list) {
    SCOPED_TRACE(mac.str());
    ASSERT_EQ(mac.length(), 12);
    for (const char* p = mac.str(); *p; p++)
      EXPECT_TRUE(isxdigit(static_cast<unsigned char>(*p)) &&
                  !isupper(static_cast<unsigned char>(*p)));
  }
}

class PrimaryAddressTest : public testing::Test {
 protected:
  void SetUp() override {
    io::FdSelectManager::mainInstance();
    ostest::setTestAppInfo();
    os::setSysConfDir(dir.path().c_str());
  }
  void TearDown() override { os::setSysConfDir(nullptr); }
  ostest::TempDir dir;
};

TEST_F(PrimaryAddressTest, RunsTheAddressProgram) {
  struct Case {
    const char* name;
    std::string script;  // null: no program
    const char* result;
    std::string error;
  };
  std::string program = dir / "get_primary_ip4";
  const Case cases[] = {
      {"one line", "#!/bin/sh\necho ' 192.0.2.7'\n", "192.0.2.7", ""},
      {"1024 bytes", "#!/bin/sh\nhead -c 1024 /dev/zero | tr '\\0' x\n", nullptr,
       "(running " + program + ") OutStream full"},
      {"fails", "#!/bin/sh\necho 192.0.2.7\nexit 3\n", nullptr, "command<pid="},
      {"no program", "", nullptr, "Working get_primary_ip4 not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(program.c_str());
    if (!c.script.empty()) ostest::writeFile(program, c.script, 0755);
    try {
      plat::String address = os::getPrimaryAddress();
      ASSERT_NE(c.result, nullptr) << address.str();
      EXPECT_STREQ(address.str(), c.result);
    } catch (plat::Exception& e) {
      ASSERT_EQ(c.result, nullptr) << e.message();
      EXPECT_NE(std::string(e.message()).find(c.error), std::string::npos) << e.message();
    }
  }
}

TEST(Groups, LookupAndMembership) {
  os::GroupInfo root;
  root.lookup(nullptr, 0);
  EXPECT_STREQ(root.name(), "root");
  os::GroupInfo byName;
  byName.lookup("root", 0);
  EXPECT_EQ(byName.gid(), 0u);
  try {
    os::GroupInfo none;
    none.lookup("no-such-group-zel", 0);
    FAIL() << "found";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.message()).rfind("getgrnam", 0), 0u) << e.message();
  }
  struct Case {
    const char* text;
    bool found;
    bool byNumber;
  };
  const Case cases[] = {
      {"root", true, false},        {"0", true, true},     {"no-such-group-zel", false, false},
      {"4000000000", false, false}, {"12x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    os::GroupInfo g;
    bool byNumber = true;
    EXPECT_EQ(g.lookupNameOrGid(c.text, &byNumber), c.found);
    EXPECT_EQ(byNumber, c.byNumber);
  }
  os::UserInfo rootUser;
  rootUser.lookup(false, nullptr, 0);
  EXPECT_TRUE(root.hasMember(rootUser));  // the primary group
  struct group* other = getgrnam("nogroup");
  if (other) {
    os::GroupInfo nogroup;
    nogroup.lookup("nogroup", 0);
    os::UserGroups groups(rootUser);
    EXPECT_EQ(groups.isMember(nogroup), nogroup.hasMember(rootUser));
    EXPECT_TRUE(groups.isMember(root));
  }
}

TEST(Entropy, SystemBytesAndTheDeviceFallback) {
  unsigned char a[32] = {}, b[32] = {};
  os::getEntropy(a, sizeof(a));
  os::getEntropy(b, sizeof(b));
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);

  ostest::TempDir dir;
  ostest::writeFile(dir / "urandom", std::string(40, 'u'));
  ostest::writeFile(dir / "random", std::string(40, 'r'));
  ostest::writeFile(dir / "empty", "");
  struct Case {
    const char* name;
    std::string primary, secondary;
    char filled;        // expected byte
    const char* error;  // or the failure
  };
  const Case cases[] = {
      {"urandom", dir / "urandom", dir / "random", 'u', nullptr},
      {"random when urandom is missing", dir / "none", dir / "random", 'r', nullptr},
      {"neither", dir / "none", dir / "none2", 0, "/dev/random not supported"},
      {"end of file", dir / "empty", dir / "random", 0, "no bytes from read(random)"},
      {"not a device", dir.path(), dir / "random", 0, "read(random): Is a directory (21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buf[32];
    memset(buf, 0, sizeof(buf));
    try {
      os::impl::readEntropyDevice(buf, sizeof(buf), c.primary.c_str(), c.secondary.c_str());
      ASSERT_EQ(c.error, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 32), std::string(32, c.filled));
    } catch (plat::Exception& e) {
      ASSERT_NE(c.error, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

TEST(SystemFiles, FirstLineStopsAtLineEndOrNul) {
  ostest::TempDir dir;
  struct Case {
    std::string content;
    std::string line;
  };
  const Case cases[] = {
      {"okay\n", "okay"},
      {std::string("okay\0more", 9), "okay"},
      {"a\r\nb", "a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ostest::writeFile(dir / "f", c.content);
    std::string line = "x";
    ASSERT_TRUE(os::impl::readFirstLine((dir / "f").c_str(), line));
    EXPECT_EQ(line, c.line);
  }
  std::string line;
  EXPECT_FALSE(os::impl::readFirstLine((dir / "none").c_str(), line));
}

}  // namespace
