#include "LossyNet.h"

#include <errno.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zeltest {

namespace {

bool offloadOff(int fd, uint32_t cmd) {
  ethtool_value v{};
  v.cmd = cmd;
  v.data = 0;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(&v);
  return ioctl(fd, SIOCETHTOOL, &ifr) == 0;
}

// Runs nft with the ruleset on its standard input.
bool nft(const std::string& rules) {
  FILE* p = popen("nft -f - 2>&1", "w");
  if (!p) return false;
  fputs(rules.c_str(), p);
  return pclose(p) == 0;
}

bool offloadIsOff = false;

}  // namespace

const std::string& enterLossyNet() {
  static const std::string why = []() -> std::string {
    if (geteuid() != 0) return "needs root (a private network namespace and nft)";
    if (access("/usr/sbin/nft", X_OK) != 0)
      return "nft is not installed (scripts/install-deps.sh installs nftables)";
    if (unshare(CLONE_NEWNET) != 0)
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_mtu = 1500;
    if (ioctl(fd, SIOCSIFMTU, &ifr) != 0) {
      close(fd);
      return std::string("setting lo's MTU: ") + std::strerror(errno);
    }
    ioctl(fd, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
      close(fd);
      return std::string("bringing lo up: ") + std::strerror(errno);
    }
    // Without these, one TCP "packet" on lo is up to 64 KiB.
    offloadIsOff = offloadOff(fd, ETHTOOL_STSO) && offloadOff(fd, ETHTOOL_SGSO);
    close(fd);
    if (!nft("table inet zelloss { }\n")) return "nft cannot make a table here";
    return "";
  }();
  return why;
}

bool lossyNetOffloadOff() { return offloadIsOff; }

bool setLossyNetLoss(int percent) {
  std::string rules = "flush ruleset\n";
  if (percent > 0) {
    rules +=
        "table inet zelloss {\n"
        "  chain input {\n"
        "    type filter hook input priority 0; policy accept;\n"
        "    meta l4proto { tcp, udp } numgen random mod 100 < " +
        std::to_string(percent) +
        " drop\n"
        "  }\n"
        "}\n";
  }
  return nft(rules);
}

}  // namespace zeltest
