// The bound on each host's connections still to authenticate.

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "plat/LogSrc.h"
#include "svr/LoginCap.h"

namespace {

plat::LogSrc testLog("LoginCapTest");

struct HostCase {
  const char* what;
  const char* first;
  const char* second;
  bool sameHost;
};
const HostCase kHosts[] = {
    {"one address", "192.0.2.7", "192.0.2.7", true},
    {"two addresses", "192.0.2.7", "192.0.2.8", false},
    {"loopback addresses", "127.0.0.1", "127.0.0.53", true},
    {"IPv6 and IPv4 loopback", "[::1]", "127.0.0.1", true},
    {"one IPv6 /64", "[2001:db8::1]", "[2001:db8::ffff:2]", true},
    {"two IPv6 /64s", "[2001:db8::1]", "[2001:db8:0:1::1]", false},
};

// A host at the bound is refused, whatever address of it comes; another
// host is not.
TEST(LoginCap, AHostAtTheBoundIsRefusedAndOthersAreNot) {
  for (const HostCase& c : kHosts) {
    SCOPED_TRACE(c.what);
    svr::LoginCap cap(testLog, 3);
    for (int i = 0; i < 3; i++)
      ASSERT_TRUE(cap.admit(c.first));
    EXPECT_EQ(cap.admit(c.second), !c.sameHost);
    EXPECT_FALSE(cap.admit(c.first));
  }
}

// A connection that authenticates or goes gives its place back; the bound
// is logged once with the host, and the number refused once it is below.
TEST(LoginCap, ReleasesFreePlacesAndTheBoundIsLoggedOnceEachWay) {
  plattest::LogCapture log({"LoginCapTest"});
  svr::LoginCap cap(testLog, 2);
  ASSERT_TRUE(cap.admit("192.0.2.7"));
  ASSERT_TRUE(cap.admit("192.0.2.7"));
  for (int i = 0; i < 5; i++)
    EXPECT_FALSE(cap.admit("192.0.2.7"));
  ASSERT_EQ(log.lines.size(), 1u) << log.all();
  EXPECT_EQ(log.texts[0], "192.0.2.7 has 2 connections still to authenticate: refusing more");
  cap.release("192.0.2.7");
  ASSERT_EQ(log.lines.size(), 2u) << log.all();
  EXPECT_EQ(log.texts[1], "192.0.2.7: 5 connections refused while it had 2 still to authenticate");
  EXPECT_EQ(cap.pending("192.0.2.7"), 1);
  EXPECT_TRUE(cap.admit("192.0.2.7"));
  cap.release("192.0.2.7");
  cap.release("192.0.2.7");
  EXPECT_EQ(cap.pending("192.0.2.7"), 0);
  EXPECT_EQ(cap.hosts(), 0u);
  // A release too many changes nothing.
  cap.release("192.0.2.7");
  EXPECT_EQ(cap.hosts(), 0u);
  EXPECT_EQ(log.lines.size(), 2u) << log.all();
}

}  // namespace
