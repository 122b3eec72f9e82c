#include "tx/ColourMapX11.h"

#include <algorithm>

namespace tx {

ColourMapX11::ColourMapX11(Display* dpy) : dpy_(dpy) {
  int entries = DefaultVisual(dpy, DefaultScreen(dpy))->map_entries;
  colours_.resize(size_t(std::clamp(entries, 0, 256)));
  for (size_t i = 0; i < colours_.size(); i++)
    colours_[i].pixel = i;
  update();
}

void ColourMapX11::lookup(int index, rfb::Rgb* out) const {
  if (index < 0 || index >= size()) return;
  const XColor& c = colours_[size_t(index)];
  *out = rfb::Rgb(to8(c.red), to8(c.green), to8(c.blue));
}

bool ColourMapX11::update() {
  if (colours_.empty()) return false;
  // The map in use is the one installed, which a client with a private
  // map may have swapped in for the default.
  Window root = DefaultRootWindow(dpy_);
  Colormap cmap = DefaultColormap(dpy_, DefaultScreen(dpy_));
  int n = 0;
  Colormap* installed = XListInstalledColormaps(dpy_, root, &n);
  if (installed) {
    if (n > 0) cmap = installed[0];
    XFree(installed);
  }
  std::vector<XColor> fresh(colours_.size());
  for (size_t i = 0; i < fresh.size(); i++) {
    fresh[i].pixel = i;
    fresh[i].flags = DoRed | DoGreen | DoBlue;
  }
  XQueryColors(dpy_, cmap, fresh.data(), int(fresh.size()));
  bool changed = false;
  for (size_t i = 0; i < fresh.size(); i++) {
    if (fresh[i].red != colours_[i].red || fresh[i].green != colours_[i].green ||
        fresh[i].blue != colours_[i].blue)
      changed = true;
  }
  colours_.swap(fresh);
  return changed;
}

}  // namespace tx
