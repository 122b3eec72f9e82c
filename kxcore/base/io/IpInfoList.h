#pragma once

#include <vector>

#include "io/IpInfo.h"
#include "plat/String.h"

namespace io {

// A resolved name with its addresses, in the order the resolver gave them.
struct IpInfoList {
  IpInfoList() = default;
  IpInfoList(const IpInfo& address, const char* name);

  // Whether some address here equals (host and port) some address there.
  bool intersects(const IpInfoList& other) const;

  std::vector<IpInfo> addresses;
  plat::String name;
};

}  // namespace io
