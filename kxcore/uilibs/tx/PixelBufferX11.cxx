#include "tx/PixelBufferX11.h"

#include <X11/Xutil.h>
#include <string.h>

#include <climits>
#include <cstdint>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/unix/SharedMemPosix.h"
#include "plat/unix/SharedMemSysV.h"
#include "rfb/Region.h"
#include "tx/ColourMapX11.h"
#include "tx/ErrorCatcher.h"
#include "tx/TXUtil.h"

namespace tx {

namespace {

plat::LogSrc vlog("PixelBufferX11");

plat::BoolParameter useXShm("_UseXShm", "Use the MIT-SHM extension", true, true);
plat::IntParameter maxGrabRects("_MaxGrabRects",
                                "Above this many rectangles a grab takes their bounding box", 20,
                                true, nullptr, 0, INT_MAX);

bool isPowerOfTwo(int v) {
  return v > 0 && (v & (v - 1)) == 0;
}

}  // namespace

PixelBufferX11::PixelBufferX11(Display* dpy, Window window, const struct ipc_perm* perm,
                               const rfb::Rect& r, bool allowShmPixmap)
    : dpy_(dpy), window_(window) {
  int screen = DefaultScreen(dpy);
  visual_ = DefaultVisual(dpy, screen);
  depth_ = DefaultDepth(dpy, screen);
  pf = pixelFormatFromVisual(dpy, visual_, depth_, &scanlinePad_);
  if (visual_->c_class != TrueColor && visual_->c_class != DirectColor) {
    ownColourMap_ = std::make_unique<ColourMapX11>(dpy);
    colourMap = ownColourMap_.get();
  }

  if (!r.isEmpty()) {
    rect = r;
  } else {
    Window root;
    int x, y;
    unsigned int w, h, border, depth;
    if (!XGetGeometry(dpy, window, &root, &x, &y, &w, &h, &border, &depth))
      throw plat::Exception("XGetGeometry failed");
    rect = rfb::Rect(0, 0, int(w), int(h));
  }
  // Region coordinates are 16-bit; a larger screen could not be tracked.
  if (rect.isEmpty() || rect.tl.x < 0 || rect.tl.y < 0 || rect.br.x > 32767 || rect.br.y > 32767)
    throw plat::Exception(plat::kFmt, "Unsupported capture rectangle %d,%d-%d,%d", rect.tl.x,
                          rect.tl.y, rect.br.x, rect.br.y);

  // The pad is the X server's word; a bad one is refused, not asserted.
  if (!isPowerOfTwo(scanlinePad_) || scanlinePad_ % pf.bpp != 0)
    throw plat::Exception(plat::kFmt, "Bad X server scanline pad %d", scanlinePad_);
  int padPixels = scanlinePad_ / pf.bpp;
  stride = (rect.width() + padPixels - 1) / padPixels * padPixels;

  uint64_t bytes = uint64_t(stride) * (pf.bpp / 8) * uint64_t(rect.height());
  if (bytes > UINT32_MAX) throw plat::Exception("Frame buffer too large");

  try {
    // Without MIT-SHM (a remote display, or one that leaves it out) the
    // screen is still captured, by GetImage.
    bool shm = useXShm.getValue();
    if (shm && !XShmQueryExtension(dpy)) {
      vlog.status("No XShm extension");
      shm = false;
    }
    if (!shm) {
      shm_ = std::make_unique<plat::SharedMemPosix>(uint32_t(bytes));
      method_ = Method::Plain;
      vlog.status("Using non-shm XImage");
    } else {
      setUpShm(perm, allowShmPixmap);
    }
  } catch (...) {
    release();
    throw;
  }
  data = shm_->data();
  memset(data, 0, shm_->size());
}

void PixelBufferX11::setUpShm(const struct ipc_perm* perm, bool allowShmPixmap) {
  int major, minor;
  Bool pixmaps = False;
  if (!XShmQueryVersion(dpy_, &major, &minor, &pixmaps)) throw plat::Exception("No XShm extension");
  vlog.debug("XShm extension present - version %d.%d (with%s pixmaps)", major, minor,
             pixmaps ? "" : "out");

  uint32_t bytes = uint32_t(uint64_t(stride) * (pf.bpp / 8) * uint64_t(rect.height()));
  std::optional<plat::SharedMemSysV::Permissions> perms;
  if (perm)
    perms = plat::SharedMemSysV::Permissions{perm->uid, perm->gid, mode_t(perm->mode & 0777)};
  auto sysv = std::make_unique<plat::SharedMemSysV>(bytes, perms);
  shmInfo_.shmid = sysv->id();
  shmInfo_.shmaddr = reinterpret_cast<char*>(sysv->data());
  shmInfo_.readOnly = False;
  shm_ = std::move(sysv);

  {
    ErrorCatcher catcher(dpy_);
    XShmAttach(dpy_, &shmInfo_);
    catcher.check("XShmAttach failed");
  }
  shmAttached_ = true;

  if (pixmaps && allowShmPixmap && tryShmPixmap()) return;

  xim_ = XShmCreateImage(dpy_, visual_, unsigned(depth_), ZPixmap, shmInfo_.shmaddr, &shmInfo_,
                         unsigned(rect.width()), unsigned(rect.height()));
  if (!xim_) throw plat::Exception("XShmCreateImage failed");
  // The X server writes rows of bytes_per_line; they must be our rows.
  if (xim_->bytes_per_line != stride * (pf.bpp / 8) || xim_->bits_per_pixel != pf.bpp)
    throw plat::Exception(plat::kFmt, "Shared XImage rows of %d bytes, expected %d",
                          xim_->bytes_per_line, stride * (pf.bpp / 8));
  method_ = Method::ShmImage;
  vlog.status("Using shared memory XImage");
}

bool PixelBufferX11::tryShmPixmap() {
  try {
    if (XShmPixmapFormat(dpy_) != ZPixmap) throw plat::Exception("XShmPixmapFormat != ZPixmap");
    ErrorCatcher catcher(dpy_);
    shmPixmap_ =
        XShmCreatePixmap(dpy_, window_, shmInfo_.shmaddr, &shmInfo_, unsigned(rect.width()),
                         unsigned(rect.height()), unsigned(depth_));
    catcher.check("XShmCreatePixmap failed");
  } catch (const plat::Exception& e) {
    vlog.status("%s", e.message());
    if (shmPixmap_) {
      ErrorCatcher catcher(dpy_, 100);
      XFreePixmap(dpy_, shmPixmap_);
      shmPixmap_ = 0;
    }
    return false;
  }
  XGCValues values;
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  gc_ = XCreateGC(dpy_, shmPixmap_, GCSubwindowMode | GCGraphicsExposures, &values);
  method_ = Method::ShmPixmap;
  vlog.status("Using shared memory Pixmap");
  return true;
}

PixelBufferX11::~PixelBufferX11() {
  release();
}

void PixelBufferX11::release() {
  // The X server lets go of the segment before it is removed.
  ErrorCatcher catcher(dpy_, 100);
  if (gc_) XFreeGC(dpy_, gc_);
  gc_ = nullptr;
  if (shmPixmap_) XFreePixmap(dpy_, shmPixmap_);
  shmPixmap_ = 0;
  if (xim_) {
    xim_->data = nullptr;  // the segment's, not Xlib's
    XDestroyImage(xim_);
    xim_ = nullptr;
  }
  if (shmAttached_) {
    XShmDetach(dpy_, &shmInfo_);
    XSync(dpy_, False);
    shmAttached_ = false;
  }
}

void PixelBufferX11::grabRegion(const rfb::Region& region) {
  rfb::Region grab = region;
  if (grab.numRects() > maxGrabRects.getValue()) grab = rfb::Region(grab.extents());
  // Nothing outside the buffer is ever written, whatever was asked.
  grab.assignIntersect(rfb::Region(rect));
  if (!clip_.isEmpty()) grab.assignIntersect(clip_);
  if (grab.isEmpty()) return;

  switch (method_) {
    case Method::ShmPixmap: {
      ErrorCatcher catcher(dpy_, 100);
      for (const rfb::RgnRect& box : grab) {
        rfb::Rect r(box);
        XCopyArea(dpy_, window_, shmPixmap_, gc_, r.tl.x, r.tl.y, unsigned(r.width()),
                  unsigned(r.height()), r.tl.x - rect.tl.x, r.tl.y - rect.tl.y);
      }
      XSync(dpy_, False);
      break;
    }
    case Method::ShmImage: {
      {
        ErrorCatcher catcher(dpy_, 100);
        XShmGetImage(dpy_, window_, xim_, rect.tl.x, rect.tl.y, AllPlanes);
      }
      // The image comes whole: what no monitor shows stays as it was made.
      if (!clip_.isEmpty()) {
        const rfb::Region outside = rfb::Region(rect).subtract(clip_);
        for (const rfb::RgnRect& box : outside)
          fillRect(rfb::Rect(box), 0);
      }
      break;
    }
    case Method::Plain: {
      ErrorCatcher catcher(dpy_, 100);
      for (const rfb::RgnRect& box : grab)
        grabPlain(rfb::Rect(box));
      break;
    }
  }
}

void PixelBufferX11::grabPlain(const rfb::Rect& r) {
  XImage* image = XGetImage(dpy_, window_, r.tl.x, r.tl.y, unsigned(r.width()),
                            unsigned(r.height()), AllPlanes, ZPixmap);
  if (!image) return;
  // The reply's image is copied only when it has the shape we asked for.
  int bytesPP = pf.bpp / 8;
  if (image->width == r.width() && image->height == r.height() && image->bits_per_pixel == pf.bpp &&
      image->bytes_per_line >= r.width() * bytesPP && image->data) {
    uint8_t* dst =
        data + (size_t(r.tl.y - rect.tl.y) * stride + size_t(r.tl.x - rect.tl.x)) * bytesPP;
    const char* src = image->data;
    for (int y = 0; y < r.height(); y++) {
      memcpy(dst, src, size_t(r.width()) * bytesPP);
      dst += size_t(stride) * bytesPP;
      src += image->bytes_per_line;
    }
  } else {
    vlog.error("GetImage of %dx%d answered with a %dx%d image at %d bpp", r.width(), r.height(),
               image->width, image->height, image->bits_per_pixel);
  }
  XDestroyImage(image);
}

}  // namespace tx
