/*
 * Both functions wrap io::IpInfo and turn its exceptions into plain answers: an empty string, or
 * false for an address it rejects.
 */
#include "zeroconf/ListenerAccess.h"

#include "io/IpInfo.h"
#include "plat/Exception.h"

namespace zeroconf {

std::string socketAddress(int fd) {
  try {
    return io::IpInfo(fd, true).getHostStr();
  } catch (plat::Exception&) {
    return {};
  }
}

bool isLoopbackAddress(const std::string& address) {
  try {
    return io::IpInfo(address.c_str(), 0).isLoopback();
  } catch (plat::Exception&) {
    return false;
  }
}

}  // namespace zeroconf
