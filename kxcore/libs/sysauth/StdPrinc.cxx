#include "sysauth/StdPrinc.h"

#include "os/SystemInfo.h"
#include "plat/DString.h"
#include "plat/Exception.h"

namespace sysauth {

std::vector<plat::String> StdPrinc::principals(int set) {
  std::vector<plat::String> out;
  switch (set) {
    case CurrentUser:
      out.push_back(os::getUserName(false));
      break;
    case Admins:
      // The empty name is the process's own account.
      for (const char* name : {"%admin", "%sudo", "%wheel", ""})
        out.emplace_back(name);
      break;
    case AllUsers:
      out.emplace_back("*");
      break;
    default:
      throw plat::Exception("Invalid StdPrinc setting");
  }
  return out;
}

plat::String StdPrinc::toString(int set, const char* permissions) {
  plat::DString out;
  bool first = true;
  for (const plat::String& name : principals(set)) {
    if (!first) out += ",";
    first = false;
    out += name.str();
    out += ":";
    out += permissions ? permissions : "";
  }
  return plat::String(out.str());
}

}  // namespace sysauth
