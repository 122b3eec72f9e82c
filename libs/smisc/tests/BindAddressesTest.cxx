// InTransports and IpListenAddresses, and the DSCP feature marking real
// loopback sockets.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../score/tests/TestCore.h"
#include "io/DscpSetter.h"
#include "io/IpInfo.h"
#include "io/SocketUtil.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "smisc/BindAddresses.h"

namespace {

TEST(BindAddresses, InTransportsRewritesToAddresses) {
  struct Case {
    const char* name;
    const char* value;
    const char* addresses;
  };
  for (const Case& c : std::vector<Case>{
           {"InTransports", " ipv6 ,\tIPv4\r\n", "[::],0.0.0.0"},
           {"InTransports", "IPv4", "0.0.0.0"},
           {"intransports", "IPV6,udp,IPv6", "[::],[::]"},
           {"InTransports", "TCP", ""},
           {"InTransports", "", ""},
           {"TcpListenAddresses", "127.0.0.1,[::1]", "127.0.0.1,[::1]"},
           {"IpListenAddresses", "10.0.0.1", "10.0.0.1"},
       }) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    smisc::ipListenAddressesParam().setParam("unchanged", plat::kPriorityPreference);
    EXPECT_TRUE(
        plat::Configuration::global()->setParam(c.name, c.value, plat::kPriorityPreference));
    EXPECT_STREQ(smisc::ipListenAddressesParam().getValueStr().str(), c.addresses);
  }
  EXPECT_FALSE(
      plat::Configuration::global()->setParam("InTransports", nullptr, plat::kPriorityPreference));
  smisc::ipListenAddressesParam().unset(plat::kPriorityPreference, true);
}

int trafficClass(int fd) {
  int value = -1;
  socklen_t len = sizeof(value);
  getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &len);
  return value;
}

struct Sockets {
  int udp = -1, accepted = -1;
  ~Sockets() {
    for (int fd : {udp, accepted})
      if (fd >= 0) close(fd);
  }
};

// A bound UDP socket and an accepted TCP connection on loopback.
void makeSockets(Sockets& s) {
  s.udp = os::bindSocket(io::IpInfo(0, true, AF_INET), SOCK_DGRAM, false);
  int listener = os::bindSocket(io::IpInfo(0, true, AF_INET), SOCK_STREAM, false);
  ASSERT_EQ(listen(listener, 1), 0);
  io::IpInfo local(listener, true);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, local.sockAddr(), local.length()), 0);
  s.accepted = os::acceptFd(listener);
  close(client);
  close(listener);
}

TEST(BindAddresses, DscpMarksNewSocketsWhileEnabled) {
  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  score_test::TestCore core{loop};
  auto* dscp = new smisc::FeatureDscp(score::SFeatureManager::instance());
  io::DscpSetter::dscpParameter().setParam("46", plat::kPriorityPreference);
  dscp->setEnabled(true);
  score::SFeatureManager::instance()->coreStarted(&core, true);
  ASSERT_EQ(core.modules.size(), 1u);

  Sockets marked;
  makeSockets(marked);
  EXPECT_EQ(trafficClass(marked.udp), 184);
  EXPECT_EQ(trafficClass(marked.accepted), 184);

  io::DscpSetter::dscpParameter().unset(plat::kPriorityPreference, true);
  Sockets plain;
  makeSockets(plain);
  EXPECT_EQ(trafficClass(plain.udp), 0);
  EXPECT_EQ(trafficClass(plain.accepted), 0);
  // Sockets made before keep their marking.
  EXPECT_EQ(trafficClass(marked.accepted), 184);

  score::SFeatureManager::instance()->coreStarted(&core, false);
  EXPECT_TRUE(core.modules.empty());
}

}  // namespace
