#pragma once

#include <vector>

#include "plat/String.h"

namespace sysauth {

// The standard principal sets of default permission lists.
class StdPrinc {
 public:
  enum Set { CurrentUser = 0, Admins = 1, AllUsers = 2 };

  // The names of a set; "Invalid StdPrinc setting" for another number.
  static std::vector<plat::String> principals(int set);
  // Each name of the set with ":" and permissions, joined by ","
  // (Admins, "d": "%admin:d,%sudo:d,%wheel:d,:d").
  static plat::String toString(int set, const char* permissions);
};

}  // namespace sysauth
