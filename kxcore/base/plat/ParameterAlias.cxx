/*
 * Lets one configuration name stand for several parameters: the alias holds only target names, and
 * expand writes the given value under each of them into the caller's map. The public form with a
 * config also registers the alias there, handing over a bare pointer to this object.
 */
#include "plat/ParameterAlias.h"

#include <string.h>

#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"

namespace plat {

ParameterAlias::ParameterAlias(const char* aliasName, const ConfigParameter& target,
                               Configuration* config) {
  targets_.add(target.getName());
  (config ? config : Configuration::global())->addAlias(aliasName, this);
}

ParameterAlias::ParameterAlias(const char* target1, const char* target2, const char* target3) {
  for (const char* t : {target1, target2, target3}) {
    if (t) targets_.add(t);
  }
}

ParameterAlias::~ParameterAlias() = default;

bool ParameterAlias::expand(const char*, const char* value, StrCaseMap& out) {
  for (const String& target : targets_) {
    const char* old = out.getValue(target.get());
    // Tells a missing entry from one present with a null value, as getValue alone could not.
    bool present = out.find(target.get()) != out.end();
    if (!present || (old == nullptr) != (value == nullptr) ||
        (old && value && strcmp(old, value) != 0))
      out.set(target.get(), value);
  }
  return true;
}

}  // namespace plat
