#include "io/getLocalAddresses.h"

#include <net/if.h>
#include <sys/socket.h>

#include "io/LinkInfo.h"
#include "plat/Exception.h"

namespace io {

IpInfoList getLocalAddresses(int family) {
  IpInfoList list;
  list.name = plat::String("localhost");
  try {
    for (const LinkInfo& link : listInterfaces()) {
      if (!(link.flags & IFF_UP) || (link.flags & IFF_LOOPBACK)) continue;
      int f = link.address.family();
      if (f == AF_INET && family != AF_INET6) {
        list.addresses.push_back(link.address);
      } else if (f == AF_INET6 && family != AF_INET && !link.address.isLinkLocal()) {
        list.addresses.push_back(link.address);
      }
    }
  } catch (plat::Exception&) {
    // What was gathered is the answer.
  }
  return list;
}

}  // namespace io
