// Path MTU and interface enumeration against the kernel of this machine.

#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "io/IpInfo.h"
#include "io/LinkInfo.h"
#include "io/getMtu.h"
#include "plat/Exception.h"

namespace {

bool netlinkMissing(const plat::SystemException& e) {
  int err = e.errorNumber();
  return std::string(e.message()).rfind("socket:", 0) == 0 &&
         (err == EAFNOSUPPORT || err == EPROTONOSUPPORT || err == EPERM || err == EACCES);
}

bool haveIpv6Loopback() {
  for (const io::LinkInfo& l : io::listInterfaces())
    if (l.address.family() == AF_INET6 && l.address.isLoopback()) return true;
  return false;
}

TEST(GetMtu, TowardsLoopbackIsTheLoopbackInterfacesMtu) {
  int loMtu = io::getIfMtu("lo", AF_INET, -1);
  ASSERT_GT(loMtu, 0);
  std::vector<const char*> hosts = {"127.0.0.1"};
  if (haveIpv6Loopback()) hosts.push_back("::1");
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    try {
      EXPECT_EQ(io::getMtu(io::IpInfo(host, 0)), loMtu);
    } catch (plat::SystemException& e) {
      // Without netlink the caller falls back on its default sizes; the
      // interface query it would have ended with still answers.
      if (!netlinkMissing(e)) throw;
      GTEST_SKIP() << "netlink unavailable: " << e.message();
    }
  }
}

TEST(GetMtu, UnroutableDestinationSurfacesTheKernelsError) {
  // A fresh network namespace has no route at all; the query runs in a
  // child so that this process keeps its own.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(3);
    int code = 1;
    try {
      io::getMtu(io::IpInfo("198.51.100.1", 0));
    } catch (plat::SystemException& e) {
      bool named = std::string(e.message()).rfind("netlink error message: ", 0) == 0;
      if (named && e.errorNumber() == ENETUNREACH) code = 0;
      if (netlinkMissing(e)) code = 3;
    } catch (plat::Exception&) {
      code = 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no network namespace or netlink here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct QueryCase {
  const char* what;
  int (*query)(const char*);
  int failed;
  const char* logPrefix;
};

const QueryCase kQueries[] = {
    {"mtu", [](const char* n) { return io::getIfMtu(n, AF_INET, -1); }, -1,
     "SIOCGIFMTU(nosuchif0): "},
    {"flags", [](const char* n) { return static_cast<int>(io::getIfFlags(n, AF_INET, -1)); }, 0,
     "SIOCGIFFLAGS(nosuchif0): "},
};

TEST(InterfaceQuery, UnknownInterfaceIsLoggedAndAnsweredWithTheFailureValue) {
  for (const QueryCase& c : kQueries) {
    SCOPED_TRACE(c.what);
    io_test::LogCapture log("LinkInfo");
    EXPECT_EQ(c.query("nosuchif0"), c.failed);
    std::vector<std::string> texts = log.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(c.logPrefix, 0), 0u) << texts[0];
  }
}

struct EnumerationCase {
  const char* what;
  std::vector<io::LinkInfo> (*list)();
};

const EnumerationCase kEnumerations[] = {
    {"getifaddrs", io::listInterfaces},
    {"SIOCGIFCONF and /proc/net/if_inet6", io::listInterfacesLegacy},
};

TEST(ListInterfaces, LoopbackAppearsWithItsFlagsAndMtuAndOnlyIpFamilies) {
  int loMtu = io::getIfMtu("lo", AF_INET, -1);
  for (const EnumerationCase& c : kEnumerations) {
    SCOPED_TRACE(c.what);
    bool sawLoopback = false;
    for (const io::LinkInfo& l : c.list()) {
      int family = l.address.family();
      EXPECT_TRUE(family == 0 || family == AF_INET || family == AF_INET6) << l.name;
      if (family == AF_INET && std::string(l.address.getHostStr()) == "127.0.0.1") {
        sawLoopback = true;
        EXPECT_STREQ(l.name, "lo");
        EXPECT_TRUE(l.flags & IFF_LOOPBACK);
        EXPECT_TRUE(l.flags & IFF_UP);
        EXPECT_EQ(l.mtu, loMtu);
      }
    }
    EXPECT_TRUE(sawLoopback);
  }
}

TEST(ListInterfaces, BothEnumerationsFindTheSameIpv6Addresses) {
  std::vector<std::string> modern, legacy;
  for (const io::LinkInfo& l : io::listInterfaces())
    if (l.address.family() == AF_INET6) modern.push_back(l.address.getName());
  for (const io::LinkInfo& l : io::listInterfacesLegacy())
    if (l.address.family() == AF_INET6) legacy.push_back(l.address.getName());
  std::sort(modern.begin(), modern.end());
  std::sort(legacy.begin(), legacy.end());
  EXPECT_EQ(modern, legacy);  // link-local ones carry the same scope id
}

}  // namespace
