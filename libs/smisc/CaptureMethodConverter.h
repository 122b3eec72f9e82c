#pragma once

#include "plat/ParameterAlias.h"

namespace plat {
class Configuration;
}

namespace smisc {

// Turns the old "UseDamage" and "UpdateMethod" settings of a stored file
// into "CaptureMethod".
class CaptureMethodConverter : public plat::ParameterAlias {
 public:
  CaptureMethodConverter();
  // Registers under both old names in config.
  void registerIn(plat::Configuration& config);
  // One character: "CaptureMethod" = "1" for '0', "0" for any other, true.
  // Anything else gives nothing and false.
  bool expand(const char* name, const char* value, plat::StrCaseMap& out) override;

  static CaptureMethodConverter& instance();
};

}  // namespace smisc
