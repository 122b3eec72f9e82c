/*
 * Follows the Dscp parameter through io::DscpSetter into the process-wide setting, and from there
 * through os::applyDscp onto real sockets whose traffic-class byte is read back.
 */
#include "io/DscpSetter.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/IpInfo.h"
#include "io/SocketUtil.h"
#include "plat/ConfigParameter.h"

namespace {

// The traffic-class byte a new socket of the family gets.
int markOfNewSocket(int family) {
  int fd = socket(family, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  io::IpInfo local(0, true, family);
  if (bind(fd, local.sockAddr(), local.length()) != 0) {
    close(fd);
    return -1;
  }
  os::applyDscp(fd);
  int value = -1;
  socklen_t len = sizeof(value);
  if (family == AF_INET)
    getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &len);
  else
    getsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, &len);
  close(fd);
  return value;
}

TEST(DscpSetter, FollowsTheParameterIntoNewSockets) {
  plat::IntParameter& dscp = io::DscpSetter::dscpParameter();
  EXPECT_STREQ(dscp.getName(), "Dscp");
  EXPECT_EQ(dscp.getValue(), 0);
  EXPECT_FALSE(dscp.setParam("64", 10));
  EXPECT_FALSE(dscp.setParam("-1", 10));
  {
    io::DscpSetter setter;
    EXPECT_EQ(os::getDscp(), 0);
    EXPECT_EQ(markOfNewSocket(AF_INET), 0);  // 0 leaves sockets untouched
    ASSERT_TRUE(dscp.setParam("46", 10));
    EXPECT_EQ(os::getDscp(), 46);
    // The six-bit DSCP fills the upper bits of the traffic-class byte, above two ECN bits, so 46
    // reads back as 184.
    EXPECT_EQ(markOfNewSocket(AF_INET), 46 << 2);
    int v6 = markOfNewSocket(AF_INET6);
    if (v6 >= 0) {
      EXPECT_EQ(v6, 46 << 2);  // where the host has IPv6
    }
    dscp.unset(10, true);
    EXPECT_EQ(os::getDscp(), 0);
    ASSERT_TRUE(dscp.setParam("8", 10));
  }
  // Gone: later changes no longer reach the process setting.
  dscp.unset(10, true);
  // Destroying the setter leaves the last value, 8, in place; it is process-wide, so the test puts
  // it back to 0 by hand for whatever runs next.
  EXPECT_EQ(os::getDscp(), 8);
  os::setDscp(0);
}

}  // namespace
