#include "smisc/FeatureHostUuid.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "plat/String.h"
#include "smisc/HostUuid.h"

namespace smisc {

FeatureHostUuid::FeatureHostUuid(score::SFeatureManager* manager)
    : score::SFeature("HostUuid", manager) {}

bool FeatureHostUuid::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-createHostId") != 0) return false;
  plat::String id;
  getHostUuid(id, false);
  fflush(stdout);
  exit(0);
}

}  // namespace smisc
