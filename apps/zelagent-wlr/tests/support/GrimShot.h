#pragma once

// What Debian's grim, a screenshot client of the compositor, sees of the
// compositor's outputs: the yardstick of the capture tests.

#include <stdio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/SwayHeadless.h"

namespace wlrtest {

// The compositor's own picture of the whole layout with the pointer (grim
// -c, P6 PPM) as 0x00RRGGBB pixels; empty when grim failed.
inline std::vector<uint32_t> grimPixels(const zeltest::SwayHeadless& sway, int* width,
                                        int* height) {
  const std::string cmd = "XDG_RUNTIME_DIR='" + sway.runtimeDir() + "' WAYLAND_DISPLAY='" +
                          sway.display() + "' grim -c -t ppm - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<uint32_t> out;
  if (!p) return out;
  int maxval = 0;
  if (fscanf(p, "P6 %d %d %d", width, height, &maxval) == 3 && maxval == 255 && fgetc(p) != EOF) {
    std::vector<uint8_t> rgb(size_t(*width) * size_t(*height) * 3);
    if (fread(rgb.data(), 1, rgb.size(), p) == rgb.size()) {
      out.resize(rgb.size() / 3);
      for (size_t i = 0; i < out.size(); i++)
        out[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    }
  }
  pclose(p);
  return out;
}

}  // namespace wlrtest
