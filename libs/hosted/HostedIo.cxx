#include "hosted/HostedIo.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hosted/hostedIoMessages.h"
#include "io/IpInfo.h"
#include "io/endpointName.h"

namespace hosted {

namespace {

[[maybe_unused]] const int kTexts = registerIoMessages();

struct EndpointPair {
  plat::String peer;
  plat::String own;
  int number;
};

// Lives until exit; only the main thread's loop uses it.
std::vector<EndpointPair>& endpointPairs() {
  static std::vector<EndpointPair> pairs;
  return pairs;
}

bool sameText(const char* a, const char* b) {
  return a == b || (a && b && strcmp(a, b) == 0);
}

// The numeric form of a label that is an IPv4 or IPv6 address and nothing
// else; inet_pton, unlike getaddrinfo, takes no "127.1" or bare numbers, so
// a label such as "42" stays a name.
plat::String numericHost(const char* label) {
  unsigned char bytes[16];
  int len = 0;
  if (inet_pton(AF_INET, label, bytes) == 1)
    len = 4;
  else if (inet_pton(AF_INET6, label, bytes) == 1)
    len = 16;
  else
    return plat::String();
  return plat::String(io::IpInfo(plat::MBuf<unsigned char>(bytes, len), 0).getHostStr());
}

}  // namespace

plat::String HostedIo::makeEndpointName(const char* principal, const char* label, int number) {
  std::string out;
  if (label) {
    plat::String numeric = numericHost(label);
    if (!numeric.isNull())
      out = numeric.str();
    else
      out = std::string("[") + io::escapeEndpoint(label).str() + "]";
  } else {
    out = std::string("[zelcloud:") + io::escapeEndpoint(principal ? principal : "").str() + "]";
  }
  if (number > 0) out += ":" + std::to_string(number);
  return plat::String(out.c_str(), int(out.size()));
}

int HostedIo::registerEndpointPair(const char* peer, const char* own) {
  std::vector<EndpointPair>& pairs = endpointPairs();
  std::vector<int> used;
  for (const EndpointPair& p : pairs)
    if (sameText(p.peer.get(), peer) && sameText(p.own.get(), own)) used.push_back(p.number);
  std::sort(used.begin(), used.end());
  int n = 1;
  for (int u : used) {
    if (u > n) break;
    if (u == n) n++;
  }
  pairs.push_back({plat::String(peer), plat::String(own), n});
  return n;
}

void HostedIo::unregisterEndpointPair(const char* peer, const char* own, int number) {
  std::vector<EndpointPair>& pairs = endpointPairs();
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->number == number && sameText(it->peer.get(), peer) && sameText(it->own.get(), own)) {
      pairs.erase(it);
      return;
    }
  }
}

}  // namespace hosted
