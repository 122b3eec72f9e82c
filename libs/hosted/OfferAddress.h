#pragma once

// One transport address of a rendezvous offer, as a viewer or this server
// names it: a host name or raw IP address bytes, and a port.
//
// The IP address is always empty, 4 bytes or 16 bytes, and the port is -1 or
// 0 to 65535: decode turns other values from the peer into "absent", so an
// address built from offer input never reaches io::IpInfo with bytes it
// refuses or a port it would cut to 16 bits.

#include "plat/MBuf.h"
#include "plat/String.h"

namespace hosted {

class BedMap;
class BedValue;

class OfferAddress {
 public:
  OfferAddress() = default;
  // ip in network order; a length other than 4 or 16 leaves it empty.
  OfferAddress(const plat::MBuf<unsigned char>& ip, int port);
  // name: a DNS name or textual host; null for none.
  OfferAddress(const char* name, int port);

  // Keys "any/dns-name" (String), else "any/ip-address" (Opaque), and
  // "any/port" (Int). Not a map, or a key of another type: the BED
  // exceptions. Absent keys leave name none, the IP empty and port -1.
  static OfferAddress decode(BedValue& value);
  // Sets "any/port" (unless -1), then "any/dns-name" or, without a name,
  // "any/ip-address" (unless empty).
  void encode(BedMap& map) const;

  // "host::port" of a non-empty name (the bare name without a port), else of
  // the IP address; null when there is neither.
  plat::String text() const;

  // A name that is not empty, or an IP address; and a port.
  bool isUsable() const;
  // Neither name nor IP address nor port.
  bool empty() const { return name_.isNull() && ip_.empty() && port_ == -1; }

  const char* name() const { return name_.get(); }
  const plat::MBuf<unsigned char>& ip() const { return ip_; }
  int port() const { return port_; }

  bool operator==(const OfferAddress& other) const;

 private:
  plat::String name_;
  plat::MBuf<unsigned char> ip_;
  int port_ = -1;
};

}  // namespace hosted
