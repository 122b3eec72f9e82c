/*
 * Gives the tests a private network namespace whose lo behaves like a 1500-byte link with random
 * loss. The setup runs once, on the first call of enterLossyNet, and its result is kept: an empty
 * string, or the reason it failed. The loss and offload setters act on the namespace the caller is
 * in, so the setup has to succeed before they are used. The UDP counters are read from the
 * kernel's own statistics.
 */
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
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zeltest {

namespace {

bool setOffload(int fd, uint32_t cmd, bool on) {
  ethtool_value v{};
  v.cmd = cmd;
  v.data = on ? 1 : 0;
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
  // nft sees the end of its input at pclose, which then waits for it. Only exit status 0 means
  // that the rules were taken.
  return pclose(p) == 0;
}

// Switches one feature of lo by its ethtool name ("tx-udp-segmentation").
bool setFeature(int fd, const char* name, bool on) {
  // The set's header and one count after it.
  alignas(ethtool_sset_info) uint8_t sets[sizeof(ethtool_sset_info) + sizeof(uint32_t)] = {};
  auto* info = reinterpret_cast<ethtool_sset_info*>(sets);
  info->cmd = ETHTOOL_GSSET_INFO;
  info->sset_mask = 1ull << ETH_SS_FEATURES;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(sets);
  // The kernel clears the mask bits of sets it does not have, so a mask of 0 means there are no
  // feature names to search.
  if (ioctl(fd, SIOCETHTOOL, &ifr) != 0 || info->sset_mask == 0) return false;
  uint32_t n;
  std::memcpy(&n, sets + sizeof(ethtool_sset_info), sizeof(n));
  std::vector<uint8_t> names(sizeof(ethtool_gstrings) + size_t(n) * ETH_GSTRING_LEN);
  auto* strings = reinterpret_cast<ethtool_gstrings*>(names.data());
  strings->cmd = ETHTOOL_GSTRINGS;
  strings->string_set = ETH_SS_FEATURES;
  strings->len = n;
  ifr.ifr_data = reinterpret_cast<char*>(strings);
  if (ioctl(fd, SIOCETHTOOL, &ifr) != 0) return false;
  uint32_t bit = n;
  for (uint32_t i = 0; i < n; i++) {
    if (std::strncmp(reinterpret_cast<const char*>(strings->data) + i * ETH_GSTRING_LEN, name,
                     ETH_GSTRING_LEN) == 0)
      bit = i;
  }
  if (bit == n) return false;
  // Features are addressed by their position in the name table, 32 to a block. With 60 names there
  // are 2 blocks, and feature 37 is bit 5 of block 1. Only its valid bit is set, so the other
  // features stay as they are.
  const uint32_t blocks = (n + 31) / 32;
  std::vector<uint8_t> set(sizeof(ethtool_sfeatures) + blocks * sizeof(ethtool_set_features_block));
  auto* features = reinterpret_cast<ethtool_sfeatures*>(set.data());
  features->cmd = ETHTOOL_SFEATURES;
  features->size = blocks;
  features->features[bit / 32].valid = 1u << (bit % 32);
  features->features[bit / 32].requested = on ? 1u << (bit % 32) : 0;
  ifr.ifr_data = reinterpret_cast<char*>(features);
  return ioctl(fd, SIOCETHTOOL, &ifr) >= 0;
}

bool offloadIsOff = false;

}  // namespace

const std::string& enterLossyNet() {
  // A static initialiser runs once even if several threads call, and a failure is kept as well:
  // later calls return the same reason without trying again.
  static const std::string why = []() -> std::string {
    if (geteuid() != 0) return "needs root (a private network namespace and nft)";
    if (access("/usr/sbin/nft", X_OK) != 0)
      return "nft is not installed (scripts/install-deps.sh installs nftables)";
    // Moves the calling thread alone. Threads it starts later inherit the namespace, but those
    // already running stay in the old one.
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
    // Reads the current flags first, so that IFF_UP is added to them and does not replace them.
    ioctl(fd, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
      close(fd);
      return std::string("bringing lo up: ") + std::strerror(errno);
    }
    // Without these, one TCP "packet" on lo is up to 64 KiB, and so is one
    // run of datagrams that the association hands the kernel to cut: TCP
    // then cuts its own segments and the kernel the run at the device, so
    // that the loss rule and the receiving end meet every packet on its own.
    close(fd);
    setLossyNetOffload(false);
    // An empty table changes no traffic and shows that nft works in this namespace.
    if (!nft("table inet zelloss { }\n")) return "nft cannot make a table here";
    return "";
  }();
  return why;
}

bool lossyNetOffloadOff() { return offloadIsOff; }

bool setLossyNetOffload(bool on) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  // Stops at the first switch that fails, leaving the later ones untouched. The flag below becomes
  // true only if all three were turned off.
  const bool done = setOffload(fd, ETHTOOL_STSO, on) && setOffload(fd, ETHTOOL_SGSO, on) &&
                    setFeature(fd, "tx-udp-segmentation", on);
  close(fd);
  offloadIsOff = !on && done;
  return done;
}

bool readUdpCounters(UdpCounters* out) {
  FILE* f = fopen("/proc/net/snmp", "r");
  if (!f) return false;
  // A line of names, then one of values.
  std::vector<std::string> lines;
  char line[1024];
  // The colon in the prefix keeps the "UdpLite:" lines out.
  while (fgets(line, sizeof line, f))
    if (std::strncmp(line, "Udp:", 4) == 0) lines.emplace_back(line + 4);
  fclose(f);
  if (lines.size() < 2) return false;
  *out = UdpCounters();
  char* namesAt = nullptr;
  char* valuesAt = nullptr;
  bool found = false;
  // Names and values are paired by position, so the order of the columns does not matter. Two
  // strings are split in step, hence a separate saved position for each.
  for (char *n = strtok_r(lines[0].data(), " \n", &namesAt),
            *v = strtok_r(lines[1].data(), " \n", &valuesAt);
       n && v; n = strtok_r(nullptr, " \n", &namesAt), v = strtok_r(nullptr, " \n", &valuesAt)) {
    const uint64_t value = std::strtoull(v, nullptr, 10);
    const std::string name = n;
    // This counter alone decides the result. The others stay 0 if their names are missing.
    if (name == "OutDatagrams") out->outDatagrams = value, found = true;
    if (name == "InDatagrams") out->inDatagrams = value;
    if (name == "InErrors") out->inErrors = value;
    if (name == "RcvbufErrors") out->rcvbufErrors = value;
    if (name == "NoPorts") out->noPorts = value;
  }
  return found;
}

bool setLossyNetLoss(int percent) {
  // Clears the namespace's whole ruleset and not just this table, so it belongs in the private
  // namespace. With 0 percent nothing follows and no packet is dropped. With 5, the random numbers
  // 0 to 4 out of 0 to 99 drop a packet on its way in, after the sender has counted it as sent.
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
