#pragma once

#include <optional>
#include <string>

namespace print {

// How printing's connection manager asks for a change of the desktop's
// default printer (none: no queue is the default).
class UserSettingsCallback {
 public:
  virtual ~UserSettingsCallback();
  virtual void setDefaultPrinter(const std::optional<std::string>& queue) = 0;
};

}  // namespace print
