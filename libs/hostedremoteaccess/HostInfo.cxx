#include "hostedremoteaccess/HostInfo.h"

#include <cstring>
#include <string>

#include "http/HttpHelpers.h"
#include "os/AppInfo.h"
#include "os/HardwareInfo.h"
#include "os/HostName.h"
#include "os/MacAddresses.h"
#include "os/SystemInfo.h"
#include "plat/SharedPtr.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonValue.h"

namespace hostedremoteaccess {
namespace {

void setString(plat::JsonObject& o, const char* name, const char* value) {
  o.set(name, plat::SharedPtr<plat::JsonValue>(new plat::JsonString(value)));
}

// Collected once; tried again while none was found.
const plat::StringList& machineMacs() {
  static plat::StringList macs;
  if (macs.empty()) os::getMacAddresses(macs);
  return macs;
}

}  // namespace

plat::String hostDisplayName(const char* hostName, const char* prettyName, const char* userName,
                             bool notService, int display) {
  const std::string host = hostName ? hostName : "";
  const bool userMode = notService && display < 0;
  const bool hasUser = userName && *userName;
  std::string name;
  if (prettyName && *prettyName && host != prettyName) {
    if (userMode)
      name = hasUser ? std::string(userName) + ", " + prettyName : prettyName;
    else
      name = std::string(prettyName) + (display >= 0 ? ", :" + std::to_string(display) : "");
  } else {
    if (userMode)
      name = hasUser ? std::string(userName) + "@" + host : host;
    else
      name = host + (display >= 0 ? ":" + std::to_string(display) : "");
  }
  return plat::String(name.c_str());
}

plat::String shortVersion(const char* version) {
  std::string v = version ? version : "";
  size_t end = v.find_first_of(" d");
  return plat::String(v.substr(0, end).c_str());
}

HostInfo buildHostInfo(const char* modeName, bool notService, int display) {
  HostInfo info;
  plat::String host = os::getHostName();
  // getPrettyHostName stands in the host name when no pretty one is set.
  plat::String pretty = os::getPrettyHostName();
  plat::String user = os::getUserName(false);
  info.name = hostDisplayName(host.str(), pretty.get(), user.get(), notService, display);
  info.machineName = os::getFullHostName();
  plat::String model = os::getSystemInfo();
  if (!model.empty()) info.deviceName = std::move(model);
  info.deviceForm = plat::String(os::getChassisType());
  plat::String kernel = os::getOsName();
  plat::String dist = os::getDistribution();
  info.osName = dist.empty() ? kernel
                             : plat::String((std::string(dist.str()) + ", " + kernel.str()).c_str());
  std::string app = std::string(os::getAppName(false)) + "/" + shortVersion(http::versionText()).str();
  info.appName = plat::String(app.c_str());
  info.serverMode = plat::String(modeName);
  return info;
}

plat::String macAddressText(const char* hex) {
  std::string out;
  for (size_t i = 0; hex && hex[i]; i++) {
    if (i && i % 2 == 0) out += '-';
    out += hex[i];
  }
  return plat::String(out.c_str());
}

void addHostInfo(const HostInfo& info, plat::JsonObject& object) {
  addHostInfo(info, object, machineMacs());
}

void addHostInfo(const HostInfo& info, plat::JsonObject& object, const plat::StringList& macs) {
  setString(object, "name", info.name.str());
  plat::SharedPtr<plat::JsonObject> data(new plat::JsonObject());
  setString(*data, "appName", info.appName.str());
  setString(*data, "serverMode", info.serverMode.str());
  if (info.machineName.get()) setString(*data, "machineName", info.machineName.get());
  if (info.deviceName.get()) setString(*data, "deviceName", info.deviceName.get());
  if (info.deviceForm.get()) setString(*data, "deviceForm", info.deviceForm.get());
  if (info.osName.get()) setString(*data, "osName", info.osName.get());
  if (!macs.empty()) {
    plat::SharedPtr<plat::JsonArray> list(new plat::JsonArray());
    for (const plat::String& m : macs)
      list->append(plat::SharedPtr<plat::JsonValue>(new plat::JsonString(macAddressText(m.str()))));
    data->set("macAddrs", list);
  }
  object.set("data", data);
}

}  // namespace hostedremoteaccess
