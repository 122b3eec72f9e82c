#pragma once

#include "plat/StrMap.h"
#include "plat/StringList.h"

namespace plat {

class ConfigParameter;
class Configuration;

// A second name that sets one or more parameters at once. The configuration
// that lists an alias does not own it; aliases are normally static objects.
class ParameterAlias {
 public:
  // Targets target's name and registers under aliasName in config (Global
  // when null), replacing an alias of the same name.
  ParameterAlias(const char* aliasName, const ConfigParameter& target,
                 Configuration* config = nullptr);
  // Up to three target names (null ones skipped); registers nothing. For
  // derived classes that register themselves.
  explicit ParameterAlias(const char* target1, const char* target2 = nullptr,
                          const char* target3 = nullptr);
  // Does not unregister.
  virtual ~ParameterAlias();
  ParameterAlias(const ParameterAlias&) = delete;
  ParameterAlias& operator=(const ParameterAlias&) = delete;

  // Enters target -> value for every target into out (replacing an entry
  // whose text differs); true. Derived classes may compute other entries.
  virtual bool expand(const char* name, const char* value, StrCaseMap& out);

  const StringList& getTargets() const { return targets_; }

 protected:
  StringList targets_;
};

}  // namespace plat
