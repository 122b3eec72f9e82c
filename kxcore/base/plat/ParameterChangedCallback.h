#pragma once

namespace plat {

class ConfigParameter;

// Told after every change of a parameter that lists it, on the thread that
// made the change, before the setter returns.
class ParameterChangedCallback {
 public:
  virtual ~ParameterChangedCallback() = default;
  // priority: the priority whose entry changed (0 when a reload let the
  // parameter fall back to its default).
  virtual void parameterChanged(ConfigParameter* parameter, int priority) = 0;
};

}  // namespace plat
