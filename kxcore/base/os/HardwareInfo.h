#pragma once

// Facts about the machine that the system reports: its form factor and its
// board model. Read from /sys and /proc (under the system root); missing
// files give the documented fallbacks, never an exception.

#include <map>
#include <string>

#include "plat/String.h"

namespace os {

// "DESKTOP", "LAPTOP", "RACK", "ALL_IN_ONE" from the SMBIOS chassis type,
// or null; the first call's answer is kept.
const char* getChassisType();

class HardwareInfo {
 public:
  // Reads the device-tree model.
  HardwareInfo();

  // The value of a kernel command-line parameter (the last one of that
  // name), or null when absent or without '='.
  plat::String kernelParam(const char* name);
  // The device-tree model, else "Raspberry Pi <model> (0x<revision>)" from
  // the board revision; "Unknown device" for boards that are no Raspberry Pi.
  plat::String modelName();

  const char* deviceModel() const { return model_.get(); }

 private:
  std::map<std::string, plat::String> params_;  // null values for words without '='
  bool paramsRead_ = false;
  plat::String model_;
};

// HardwareInfo's model name, or null when empty.
plat::String getSystemInfo();

// The Raspberry Pi display engine's device-tree status is "okay".
bool isDisplayEngineEnabled();

}  // namespace os
