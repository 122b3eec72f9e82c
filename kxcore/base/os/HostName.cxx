#include "os/HostName.h"

#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/SystemInfo.h"
#include "os/SystemRoot.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "rdr/FileInStream.h"

namespace os {

namespace {

void readHostName(char (&buf)[257]) {
  if (gethostname(buf, sizeof(buf) - 1) != 0) buf[0] = 0;
  buf[256] = 0;
}

}  // namespace

plat::String getHostName() {
  char buf[257];
  readHostName(buf);
  if (char* dot = strchr(buf, '.')) *dot = 0;
  return plat::String(buf);
}

plat::String getFullHostName() {
  char buf[257];
  readHostName(buf);
  if (strchr(buf, '.')) return plat::String(buf);
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* result = nullptr;
  plat::String name;
  if (getaddrinfo(buf, "0", &hints, &result) == 0) {
    if (result && result->ai_canonname) name.assign(result->ai_canonname);
    freeaddrinfo(result);
  }
  if (name.isNull()) name.assign(buf);
  return name;
}

plat::String getPrettyHostName() {
  try {
    rdr::FileInStream in(systemPath("/etc/machine-info"), 0);
    plat::DString line;
    for (;;) {
      const char* value = readConfigLine(in, line);
      if (value && *value && strcmp(line.str(), "PRETTY_HOSTNAME") == 0) return plat::String(value);
    }
  } catch (plat::Exception&) {
    // Missing, unreadable or without a name: the host name stands in.
  }
  return getHostName();
}

}  // namespace os
