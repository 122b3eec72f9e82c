#pragma once

// One address of the peer that ICE checks can be sent to: a host, mapped or
// relayed candidate the peer offered, or a source that ICE discovered.
// Held through plat::SharedPtr by the checks and the senders.

#include <stdint.h>

namespace hosted {

class IceRemote {
 public:
  virtual ~IceRemote();
  // Endpoint text of the address (host, two colons, port).
  virtual const char* name() const = 0;
  // 2 or 10.
  virtual int family() const = 0;
  // The relay the peer reaches this address through; null when direct.
  virtual const char* viaText() const = 0;
  // The peer's own address behind a relay; null when direct.
  virtual const char* toText() const = 0;
  // Bytes per second towards this address; -1 for no limit.
  virtual int64_t bandwidth() const = 0;
  // Same address and port.
  virtual bool equals(const IceRemote& other) const = 0;
};

}  // namespace hosted
