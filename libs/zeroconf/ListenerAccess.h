#pragma once

// What the announcement reads of a core's listener modules. The listener
// library is not below this one, so the program that creates both features
// joins them through this interface.

#include <string>
#include <vector>

namespace score {
class SModule;
}

namespace zeroconf {

class ListenerAccess {
 public:
  virtual ~ListenerAccess() = default;
  // The listener module's port; 0 while it listens nowhere.
  virtual int listenPort(score::SModule* listener) = 0;
  // The numeric addresses its sockets are bound to (IPv6 with or without
  // brackets); a socket whose address cannot be read is left out.
  virtual std::vector<std::string> boundAddresses(score::SModule* listener) = 0;
};

// The numeric address a socket is bound to, IPv6 in brackets; empty when it
// cannot be read.
std::string socketAddress(int fd);

// 127.0.0.1 exactly, or ::1 with or without brackets.
bool isLoopbackAddress(const std::string& address);

}  // namespace zeroconf
