#include "os/MacAddresses.h"

#include <errno.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "io/SocketUtil.h"
#include "os/SystemRoot.h"
#include "os/impl/SystemFiles.h"
#include "plat/BinToHex.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "rdr/Exception.h"
#include "rdr/FileInStream.h"

namespace os {

namespace {

plat::LogSrc vlog("EthernetMacAddr");

void logSystemError(const char* operation, int err) {
  plat::SystemException e(operation, err);
  vlog.debugVerbose("  %s", e.message());
}

}  // namespace

namespace impl {

void addHardwareAddress(const char*, const struct sockaddr& hwAddr, plat::StringList& list) {
  switch (hwAddr.sa_family) {
    case ARPHRD_NETROM:
    case ARPHRD_ETHER:
    case ARPHRD_EETHER:
    case ARPHRD_IEEE802:
    case ARPHRD_PPP: {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(hwAddr.sa_data);
      static const unsigned char kZero[6] = {};
      if (memcmp(bytes, kZero, 6) == 0) {
        vlog.debugVerbose("  no MAC address");
        return;
      }
      plat::String mac = plat::String::adopt(plat::binToHex(6, bytes));
      vlog.debugVerbose("  MAC address: %s", mac.str());
      list.addUnique(mac);
      return;
    }
    default:
      vlog.debugVerbose("  Unrecognised family: %i", hwAddr.sa_family);
  }
}

void addProcNetDevMacs(int sock, const char* path, plat::StringList& list) {
  try {
    rdr::FileInStream in(path, 0);
    plat::DString line;
    in.readLine(line, 0);
    in.readLine(line, 0);
    for (;;) {
      in.readLine(line, 0);
      const char* p = line.str();
      while (*p == ' ' || *p == '\t')
        p++;
      const char* colon = strchr(p, ':');
      if (!colon) throw plat::Exception("/proc/net/dev in wrong format");
      struct ifreq request;
      memset(&request, 0, sizeof(request));
      size_t len = static_cast<size_t>(colon - p);
      if (len > IFNAMSIZ - 1) len = IFNAMSIZ - 1;
      memcpy(request.ifr_name, p, len);
      addInterfaceMac(sock, request, list);
    }
  } catch (rdr::EndOfStream&) {
    // The whole list was read.
  } catch (plat::Exception& e) {
    vlog.debugVerbose("%s", e.message());
  }
}

}  // namespace impl

void addInterfaceMac(int sock, struct ifreq& request, plat::StringList& list) {
  if (ioctl(sock, SIOCGIFHWADDR, &request) != 0) {
    logSystemError("ioctl(SIOCGIFHWADDR)", errno);
    return;
  }
  impl::addHardwareAddress(request.ifr_name, request.ifr_hwaddr, list);
}

void getMacAddresses(plat::StringList& list) {
  int sock = createSocket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    logSystemError("socket", errno);
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{sock};
  size_t found = list.size();
  std::vector<struct ifreq> records;
  int room = 8;
  struct ifconf conf;
  for (;;) {
    records.assign(room, ifreq());
    conf.ifc_len = static_cast<int>(room * sizeof(struct ifreq));
    conf.ifc_req = records.data();
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0) {
      plat::SystemException e("ioctl(SIOCGIFCONF)", errno);
      vlog.error("[%s] %s", e.type(), e.message());
      return;
    }
    // A full answer may have been cut: ask again with twice the room.
    if (conf.ifc_len < static_cast<int>(room * sizeof(struct ifreq)) || room > 1023) break;
    room *= 2;
  }
  int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
  for (int i = 0; i < count; i++) {
    struct ifreq& request = records[i];
    vlog.debugVerbose("Found network interface %s",
                      request.ifr_name[0] ? request.ifr_name : "<unnamed>");
    struct ifreq flags = request;
    if (ioctl(sock, SIOCGIFFLAGS, &flags) != 0) {
      char text[256];
      plat::strError(errno, text, sizeof(text));
      vlog.debugVerbose("  %s", text);
      continue;
    }
    addInterfaceMac(sock, request, list);
  }
  if (list.size() == found) impl::addProcNetDevMacs(sock, systemPath("/proc/net/dev"), list);
}

}  // namespace os
