#pragma once

// The colours of a colour-mapped X display, read from the colour map the X
// server has installed on the root window.

#include <X11/Xlib.h>

#include <vector>

#include "rfb/ColourMap.h"

namespace tx {

class ColourMapX11 : public rfb::ColourMap {
 public:
  // One entry per entry of the default visual's colour map, at most 256.
  // Reads the colours at once.
  explicit ColourMapX11(Display* dpy);

  void lookup(int index, rfb::Rgb* out) const override;
  int size() const override { return int(colours_.size()); }

  // Re-reads the colours; true when any differs from before.
  bool update();

  // X's 16-bit component as 8 bits, rounded.
  static int to8(unsigned short v) { return (v - v / 256 + 127) >> 8; }

 private:
  Display* dpy_;  // not owned
  std::vector<XColor> colours_;
};

}  // namespace tx
