#pragma once

namespace score {

// The process-wide dynamic-resolution hook of the system's own virtual
// display: screen index and the size a viewer asked for; returns the X
// result code of the change (0 is Success). Null until the display installs
// it.
extern int (*dynamicResolutionHook)(int screen, int width, int height);

}  // namespace score
