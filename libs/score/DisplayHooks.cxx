/*
 * Defines the hook pointer that the header declares extern.
 */
#include "score/DisplayHooks.h"

namespace score {

int (*dynamicResolutionHook)(int screen, int width, int height) = nullptr;

}  // namespace score
