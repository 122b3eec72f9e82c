#pragma once

// Pixel formats of X visuals and walking the window tree.

#include <X11/Xlib.h>

#include "rfb/PixelFormat.h"

namespace tx {

// The format of pixels of visual at depth, as the X server stores them in a
// ZPixmap image. scanlinePad (may be null) receives the pad of that depth's
// pixmap format in bits. Raises plat::Exception "Error: couldn't find
// suitable pixmap format" or "Unsupported palettized visual depth %d".
rfb::PixelFormat pixelFormatFromVisual(Display* dpy, const Visual* visual, int depth,
                                       int* scanlinePad = nullptr);
// The format of the default screen's root visual and depth.
rfb::PixelFormat defaultPixelFormat(Display* dpy, int* scanlinePad = nullptr);

class EnumWindowsCallback {
 public:
  virtual ~EnumWindowsCallback() = default;
  // False stops the walk.
  virtual bool windowFound(Window window) = 0;
};

// Calls callback for every child of window (the root when 0), and their
// children when recursive. Windows that vanish meanwhile are skipped (X
// errors are caught). False when the callback stopped the walk.
bool enumerateWindows(Display* dpy, EnumWindowsCallback* callback, Window window = 0,
                      bool recursive = false);

}  // namespace tx
