#include "PamHelperModes.h"

namespace pamhelper {

int runItc(int) { return 2; }

}  // namespace pamhelper
