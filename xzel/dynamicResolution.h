#pragma once

namespace xzel {

// Resizes a screen to the size a viewer asked for; returns the X result
// code of the change (0 is Success). Start-up installs it as
// score::dynamicResolutionHook.
int dynamicResolution(int screen, int width, int height);

}  // namespace xzel
