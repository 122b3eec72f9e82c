#pragma once

// What the STUN, TURN and offer tests share: the local addresses they hand
// the services instead of the machine's, and the reservation reply the
// hosted services' stand-in gives, in the tagged form its BED codec takes.

#include <string>
#include <vector>

#include "io/IpInfo.h"

namespace {

std::vector<io::IpInfo> localAddresses;
std::vector<io::IpInfo> testAddresses() { return localAddresses; }

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The tagged reservation reply for the stand-in.
struct Reply {
  std::string token = R"(["o", ")" + hex(std::string("token\0\x01\x02 bytes", 15)) + R"("])";
  std::string user = R"(["s", "zel-user:1234"])";
  std::string macKey = R"(["o", ")" + hex(std::string("mac-key\0\xff\x10 sixteen!", 20)) + R"("])";
  std::string port = R"(["i", 3478])";
  std::string dnsName;
  std::string ipAddress = R"(["o", "7f000001"])";
  std::string bandwidth;  // beside "rns/turn-params"
  bool params = true;

  std::string tagged() const {
    std::string e;
    auto add = [&](const char* key, const std::string& v) {
      if (v.empty()) return;
      if (!e.empty()) e += ", ";
      e += std::string("[\"") + key + "\", " + v + "]";
    };
    add("stn/att-access-token", token);
    add("stn/att-username", user);
    add("stn/mac-key", macKey);
    add("any/port", port);
    add("any/dns-name", dnsName);
    add("any/ip-address", ipAddress);
    std::string top;
    if (params) top = R"([["rns/turn-params", ["m", [)" + e + "]]]]";
    if (!bandwidth.empty()) {
      if (top.empty()) top = "[";
      else top.pop_back(), top += ", ";
      top += R"(["stn/transfer-bandwidth", )" + bandwidth + "]]";
    }
    if (top.empty()) top = "[]";
    return R"(["m", )" + top + "]";
  }
};

}  // namespace
