#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "io/IpFilter.h"
#include "io/IpInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "svr/IpClientAddresses.h"

namespace {

constexpr int kTestPriority = 1000;

// "Hosts" set for the length of a test; IpClientAddresses reads back what
// the alias made of it.
class ScopedHosts {
 public:
  explicit ScopedHosts(const char* value) {
    ok = plat::Configuration::global()->setParam("Hosts", value, kTestPriority);
  }
  ~ScopedHosts() { svr::ipClientAddresses().unset(kTestPriority, false); }
  bool ok;
};

struct HostsCase {
  const char* hosts;
  const char* rules;
};
const HostsCase kHostsCases[] = {
    {"+", "+"},
    // A reject-all rule ends the walk: nothing to add.
    {"+192.168.0.0/16,-", "+192.168.0.0/16,-"},
    // The catch-all would admit IPv6: they are rejected before it.
    {"-1.2.3.4/32,+", "-1.2.3.4,-::/0,+"},
    {"+::1/128,-", "+::1,-::/0,-"},
    {"+::1/128,+10.0.0.0/8,+", "+::1,+10.0.0.0/8,-::/0,+"},
    // Parses to no rules.
    {"", ""},
    // The IPv6 rule itself admits and no catch-all follows: unchanged, so
    // the address it names stays admitted.
    {"+::1/128", "+::1/128"},
    {"+10.0.0.0/8,+::1/128", "+10.0.0.0/8,+::1/128"},
    {"?::/0", "?::/0"},
    // A reject of every IPv6 address ends the walk.
    {"-::/0,+", "-::/0,+"},
};

TEST(HostsAlias, RuleListsItGives) {
  for (const HostsCase& c : kHostsCases) {
    SCOPED_TRACE(std::string("Hosts=") + c.hosts);
    ScopedHosts hosts(c.hosts);
    ASSERT_TRUE(hosts.ok);
    EXPECT_EQ(std::string(svr::ipClientAddresses().getValueStr().str()), c.rules);
  }
}

TEST(HostsAlias, ParameterDefaultAdmitsEveryone) {
  EXPECT_STREQ(svr::ipClientAddresses().getDefaultValueStr().str(), "+");
  EXPECT_STREQ(svr::ipClientAddresses().getLocDesc(), "svr_param_ipclientaddresses");
}

// The peer address of a real loopback connection; empty when the family
// cannot be used here.
std::string loopbackPeer(int family) {
  int listener = socket(family, SOCK_STREAM, 0);
  if (listener < 0) return "";
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof(*a);
  }
  std::string peer;
  if (bind(listener, reinterpret_cast<sockaddr*>(&ss), len) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    int client = socket(family, SOCK_STREAM, 0);
    if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
      int accepted = accept(listener, nullptr, nullptr);
      if (accepted >= 0) {
        char host[INET6_ADDRSTRLEN] = {};
        sockaddr_storage p{};
        socklen_t plen = sizeof(p);
        getpeername(accepted, reinterpret_cast<sockaddr*>(&p), &plen);
        if (family == AF_INET)
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&p)->sin_addr, host, sizeof(host));
        else
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&p)->sin6_addr, host, sizeof(host));
        peer = host;
        close(accepted);
      }
    }
    if (client >= 0) close(client);
  }
  close(listener);
  return peer;
}

TEST(HostsAlias, FilterAdmitsAndRefusesRealLoopbackPeers) {
  struct Case {
    const char* hosts;
    int v4;  // action for 127.0.0.1
    int v6;  // action for ::1
  };
  const int A = io::IpFilter::kAccept, R = io::IpFilter::kReject, Q = io::IpFilter::kQuery;
  const Case cases[] = {
      {"+", A, A},        {"-1.2.3.4/32,+", A, R},         {"+::1/128,-", R, A},
      {"+::1/128", R, A}, {"+127.0.0.0/8,+::1/128", A, A}, {"?127.0.0.1/32,+", Q, R},
  };
  const std::string v4 = loopbackPeer(AF_INET);
  ASSERT_EQ(v4, "127.0.0.1");
  const std::string v6 = loopbackPeer(AF_INET6);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Hosts=") + c.hosts);
    ScopedHosts hosts(c.hosts);
    io::IpFilter filter(svr::ipClientAddresses().getValueStr().str());
    EXPECT_EQ(filter.check(io::IpInfo(v4.c_str(), 5900)), c.v4);
    if (!v6.empty()) {
      EXPECT_EQ(filter.check(io::IpInfo(v6.c_str(), 5900)), c.v6);
    }
  }
  if (v6.empty()) GTEST_SKIP() << "no IPv6 loopback (::1) here: the IPv6 half was not run";
}

}  // namespace
