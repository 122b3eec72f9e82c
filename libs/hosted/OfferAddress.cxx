#include "hosted/OfferAddress.h"

#include <cstring>

#include "hosted/Bed.h"
#include "io/IpInfo.h"
#include "io/endpointName.h"

namespace hosted {

namespace {

bool validIpLength(int len) {
  return len == 4 || len == 16;
}

// Offer ports are 16-bit; anything else would be cut to another port.
int checkedPort(int64_t port) {
  return port >= 0 && port <= 65535 ? int(port) : -1;
}

bool sameText(const char* a, const char* b) {
  return a == b || (a && b && strcmp(a, b) == 0);
}

}  // namespace

OfferAddress::OfferAddress(const plat::MBuf<unsigned char>& ip, int port)
    : port_(checkedPort(port)) {
  if (validIpLength(ip.length())) ip_ = ip;
}

OfferAddress::OfferAddress(const char* name, int port) : name_(name), port_(checkedPort(port)) {}

OfferAddress OfferAddress::decode(BedValue& value) {
  const BedMap& map = value.asMap();
  OfferAddress a;
  auto name = map.find("any/dns-name");
  if (name != map.end()) {
    const BedString& s = name->value->asString();
    a.name_.assign(s.value(), s.length());
  } else {
    auto ip = map.find("any/ip-address");
    if (ip != map.end()) {
      const BedOpaque& bytes = ip->value->asOpaque();
      if (validIpLength(bytes.length())) a.ip_.assign(bytes.data(), bytes.length());
    }
  }
  auto port = map.find("any/port");
  if (port != map.end()) a.port_ = checkedPort(port->value->asInt().value());
  return a;
}

void OfferAddress::encode(BedMap& map) const {
  if (port_ != -1) map.set("any/port", makeBed<BedInt>(port_));
  if (!name_.isNull())
    map.set("any/dns-name", makeBed<BedString>(name_.get()));
  else if (!ip_.empty())
    map.set("any/ip-address", makeBed<BedOpaque>(ip_.data(), ip_.length()));
}

plat::String OfferAddress::text() const {
  if (!name_.empty()) return io::formatEndpoint(name_.get(), port_, -1, -1);
  if (ip_.empty()) return plat::String();
  io::IpInfo ip(ip_, port_ == -1 ? 0 : port_);
  return port_ == -1 ? plat::String(ip.getHostStr()) : plat::String(ip.getName());
}

bool OfferAddress::isUsable() const {
  return (!name_.empty() || !ip_.empty()) && port_ != -1;
}

bool OfferAddress::operator==(const OfferAddress& other) const {
  return sameText(name_.get(), other.name_.get()) && port_ == other.port_ &&
         ip_.length() == other.ip_.length() &&
         (ip_.empty() || memcmp(ip_.data(), other.ip_.data(), size_t(ip_.length())) == 0);
}

}  // namespace hosted
