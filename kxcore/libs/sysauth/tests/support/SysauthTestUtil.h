#pragma once

// The permission list in force and the session lines of the system log, as
// the system-account tests set and read them.

#include <algorithm>
#include <string>
#include <vector>

#include "sysauth/EffectivePermissions.h"
#include "sysauth/UnixSession.h"

namespace sysauthtest {

// Sets the permission list in force for a scope (or leaves it to the
// test), and puts the one before back afterwards.
class ListInForce {
 public:
  ListInForce() : before_(sysauth::effectivePermissions().str()) {}
  explicit ListInForce(const char* text) : ListInForce() { sysauth::setEffectivePermissions(text); }
  ~ListInForce() { sysauth::setEffectivePermissions(before_.c_str()); }
  ListInForce(const ListInForce&) = delete;
  ListInForce& operator=(const ListInForce&) = delete;

 private:
  std::string before_;
};

// The lines syslogAuth wrote while a SyslogCapture was alive.
inline std::vector<std::string>& syslogLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Sends syslogAuth's lines to syslogLines (emptied first) for a scope; a
// child forked meanwhile captures its own.
class SyslogCapture {
 public:
  SyslogCapture() {
    syslogLines().clear();
    sysauth::setSyslogAuthSink([](const char* line) { syslogLines().emplace_back(line); });
  }
  ~SyslogCapture() { sysauth::setSyslogAuthSink(nullptr); }
  static bool has(const std::string& line) {
    return std::find(syslogLines().begin(), syslogLines().end(), line) != syslogLines().end();
  }
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;
};

}  // namespace sysauthtest
