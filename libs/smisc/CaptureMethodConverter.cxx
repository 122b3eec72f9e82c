#include "smisc/CaptureMethodConverter.h"

#include <string.h>

#include "plat/Configuration.h"

namespace smisc {

CaptureMethodConverter::CaptureMethodConverter() : plat::ParameterAlias("CaptureMethod") {}

void CaptureMethodConverter::registerIn(plat::Configuration& config) {
  config.addAlias("UpdateMethod", this);
  config.addAlias("UseDamage", this);
}

bool CaptureMethodConverter::expand(const char*, const char* value, plat::StrCaseMap& out) {
  if (!value || strlen(value) != 1) return false;
  out.set("CaptureMethod", value[0] == '0' ? "1" : "0");
  return true;
}

CaptureMethodConverter& CaptureMethodConverter::instance() {
  static CaptureMethodConverter converter;
  return converter;
}

}  // namespace smisc
