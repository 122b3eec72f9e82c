#include "score/SystemInfo.h"

#include <cstring>
#include <string>

#include "loc/Locale.h"
#include "loc/Localize.h"
#include "os/HardwareInfo.h"
#include "os/HostName.h"
#include "os/SystemInfo.h"
#include "plat/DString.h"
#include "plat/StringList.h"

namespace score {

SystemFacts currentSystemFacts() {
  SystemFacts f;
  f.distribution = os::getDistribution();
  f.osName = os::getOsName();
  char kernel[64];
  os::getKernelVersion(kernel);
  f.kernelRelease.assign(kernel);
  f.hostName = os::getHostName();
  // Only a device-tree model describes the machine; without one the line
  // is left out.
  os::HardwareInfo hw;
  if (hw.deviceModel() && *hw.deviceModel()) f.machine.assign(hw.deviceModel());
  plat::StringList locales;
  loc::systemLocales(locales);
  if (!locales.empty() && !locales[0].empty()) f.systemLocale.assign(locales[0].get());
  plat::String chosen = loc::Localize::localesText();
  std::string first(chosen.str());
  first = first.substr(0, first.find(':'));
  if (!first.empty()) f.textLanguage.assign(first.c_str());
  return f;
}

void appendSystemInfo(plat::DString& text, const SystemFacts& f) {
  if (!f.distribution.empty()) {
    text.appendf("%s (%s) on %s\n", f.distribution.str(), f.osName.str(), f.kernelRelease.str());
  } else {
    text.appendf("%s on %s\n", f.osName.str(), f.kernelRelease.str());
  }
  text.appendf("- Hostname: %s\n", f.hostName.str());
  if (!f.machine.empty()) text.appendf("- Machine: %s\n", f.machine.str());
  const bool haveLocale = !f.systemLocale.empty();
  text.appendf("- System locale: '%s'", haveLocale ? f.systemLocale.str() : "C");
  if (!haveLocale || strcmp(f.textLanguage.str(), f.systemLocale.str()) != 0)
    text.appendf("\n- Preferred locale: '%s'", f.textLanguage.str());
}

void appendSystemInfo(plat::DString& text) {
  appendSystemInfo(text, currentSystemFacts());
}

}  // namespace score
