#pragma once

// How the server describes its machine to the directory on every
// registration and renewal.

#include "plat/String.h"
#include "plat/StringList.h"
#include "plat/json/JsonObject.h"

namespace hostedremoteaccess {

struct HostInfo {
  plat::String name;         // the server's display name
  plat::String machineName;  // the full host name
  plat::String deviceName;   // the device-tree model, null when empty
  plat::String deviceForm;   // "LAPTOP", "DESKTOP", "RACK", "ALL_IN_ONE"
  plat::String osName;       // "<distribution>, Linux <release>"
  plat::String appName;      // "<application>/<version>"
  plat::String serverMode;   // "user", "service" or "virtual"
};

// The display name from the short host name, the pretty name (null when
// not set), the user's name (may be null), and whether the server runs as
// the user (not a service and no display: display < 0).
plat::String hostDisplayName(const char* hostName, const char* prettyName, const char* userName,
                             bool notService, int display);

// The version text up to its first blank or letter d.
plat::String shortVersion(const char* version);

// The machine's description for a server of the mode.
HostInfo buildHostInfo(const char* modeName, bool notService, int display);

// Sets "name" and "data" (appName, serverMode, then those of machineName,
// deviceName, deviceForm and osName that are present, then "macAddrs" when
// the machine has hardware addresses).
void addHostInfo(const HostInfo& info, plat::JsonObject& object);
// The same with the addresses given (12 hex digits each).
void addHostInfo(const HostInfo& info, plat::JsonObject& object, const plat::StringList& macs);

// "00-1a-2b-3c-4d-5e" from "001a2b3c4d5e".
plat::String macAddressText(const char* hex);

}  // namespace hostedremoteaccess
