#include "smisc/FeatureConfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "plat/Configuration.h"
#include "plat/svc/XmlConfig.h"
#include "score/ServiceArgs.h"

namespace smisc {

FeatureConfig::FeatureConfig(const char* name, score::SFeatureManager* manager)
    : score::SFeature(name, manager) {}

bool FeatureConfig::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-dumpXML") != 0) return false;
  score::requireAdmin();
  plat::String xml = plat::XmlConfig::write(*plat::Configuration::global(), false, false, nullptr);
  fputs(xml.str(), stdout);
  fflush(stdout);
  exit(0);
}

}  // namespace smisc
