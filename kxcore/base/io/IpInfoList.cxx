/*
 * Starts a list from one address, and finds a shared endpoint between two lists by comparing every
 * pair.
 */
#include "io/IpInfoList.h"

namespace io {

IpInfoList::IpInfoList(const IpInfo& address, const char* name_) : name(name_) {
  addresses.push_back(address);
}

bool IpInfoList::intersects(const IpInfoList& other) const {
  for (const IpInfo& a : addresses) {
    for (const IpInfo& b : other.addresses) {
      if (a == b) return true;
    }
  }
  return false;
}

}  // namespace io
