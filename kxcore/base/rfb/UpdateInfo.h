#pragma once

#include "plat/Point.h"
#include "rfb/Region.h"

namespace rfb {

// One framebuffer update: a copy (its destination area and the delta
// destination minus source) and the changed pixels.
struct UpdateInfo {
  Region copied;
  plat::Point copyDelta;
  Region changed;
};

}  // namespace rfb
