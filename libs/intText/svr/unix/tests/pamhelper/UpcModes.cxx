#include "PamHelperModes.h"

namespace pamhelper {

int runUpc(int, bool) { return 2; }

}  // namespace pamhelper
