#include "tx/TXUtil.h"

#include <X11/Xutil.h>

#include "plat/Exception.h"
#include "tx/ErrorCatcher.h"

namespace tx {

namespace {

// Shift and maximum of one colour mask: the lowest set bit, and the mask
// moved down to it.
void maskToShiftMax(unsigned long mask, int* shift, int* max) {
  if (!mask) {
    *shift = 0;
    *max = 0;
    return;
  }
  int s = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    s++;
  }
  *shift = s;
  *max = int(mask);
}

bool enumerate(Display* dpy, EnumWindowsCallback* callback, Window window, bool recursive) {
  Window root, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) return true;
  bool go = true;
  for (unsigned int i = 0; go && i < count; i++) {
    go = callback->windowFound(children[i]);
    if (go && recursive) go = enumerate(dpy, callback, children[i], true);
  }
  if (children) XFree(children);
  return go;
}

}  // namespace

rfb::PixelFormat pixelFormatFromVisual(Display* dpy, const Visual* visual, int depth,
                                       int* scanlinePad) {
  int bpp = 0, pad = 0;
  int n = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(dpy, &n);
  for (int i = 0; i < n; i++) {
    if (formats[i].depth == depth) {
      bpp = formats[i].bits_per_pixel;
      pad = formats[i].scanline_pad;
      break;
    }
  }
  if (formats) XFree(formats);
  if (bpp < 8 || bpp > 32 || bpp % 8 != 0)
    throw plat::Exception("Error: couldn't find suitable pixmap format");
  if (scanlinePad) *scanlinePad = pad;

  bool bigEndian = ImageByteOrder(dpy) == MSBFirst;
  if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
    int rs, rm, gs, gm, bs, bm;
    maskToShiftMax(visual->red_mask, &rs, &rm);
    maskToShiftMax(visual->green_mask, &gs, &gm);
    maskToShiftMax(visual->blue_mask, &bs, &bm);
    return rfb::PixelFormat(bpp, depth, bigEndian, true, rm, gm, bm, rs, gs, bs);
  }
  if (depth != 8 || bpp != 8)
    throw plat::Exception(plat::kFmt, "Unsupported palettized visual depth %d", depth);
  return rfb::PixelFormat(8, 8, bigEndian, false, 0, 0, 0, 0, 0, 0);
}

rfb::PixelFormat defaultPixelFormat(Display* dpy, int* scanlinePad) {
  int screen = DefaultScreen(dpy);
  return pixelFormatFromVisual(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                               scanlinePad);
}

bool enumerateWindows(Display* dpy, EnumWindowsCallback* callback, Window window, bool recursive) {
  ErrorCatcher catcher(dpy, 100);
  return enumerate(dpy, callback, window ? window : DefaultRootWindow(dpy), recursive);
}

}  // namespace tx
