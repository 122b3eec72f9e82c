#pragma once

namespace xzel {

// The process-wide dynamic-resolution hook: the server's dynamic resolution
// calls it with a screen index and the size a viewer asked for; it returns
// the X result code of the change (0 is Success). Start-up installs
// dynamicResolution.
extern int (*dynamicResolutionHook)(int screen, int width, int height);
int dynamicResolution(int screen, int width, int height);

}  // namespace xzel
