#pragma once

// The pixels of an X window (the root) in a shared-memory segment that a
// server process maps: grabbing writes them there, so nothing is copied on
// the way to the server. With MIT-SHM the segment is System V and the X
// server writes it directly; without, a POSIX segment filled with
// GetImage replies.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>

#include <memory>

#include "rfb/FullFramePixelBuffer.h"
#include "rfb/Region.h"

namespace plat {
class SharedMem;
}

namespace tx {

class ColourMapX11;

class PixelBufferX11 : public rfb::FullFramePixelBuffer {
 public:
  enum class Method { ShmPixmap, ShmImage, Plain };

  // window: the window to capture, not owned. perm: owner and mode of a
  // System V segment (null: our own, private). rect: the part to capture;
  // empty means the window's geometry. allowShmPixmap false keeps to a
  // shared XImage even where the X server offers shared pixmaps.
  // Raises plat::Exception (and tx::XErrorException) when the buffer
  // cannot be built.
  PixelBufferX11(Display* dpy, Window window, const struct ipc_perm* perm = nullptr,
                 const rfb::Rect& rect = rfb::Rect(), bool allowShmPixmap = true);
  ~PixelBufferX11() override;
  PixelBufferX11(const PixelBufferX11&) = delete;
  PixelBufferX11& operator=(const PixelBufferX11&) = delete;

  // Refreshes region (clipped to the buffer) from the X server.
  void grabRegion(const rfb::Region& region) override;
  plat::SharedMem* getSharedMem() override { return shm_.get(); }

  Method method() const { return method_; }
  // Grabs skip what lies outside clip (the monitors); empty: no clip.
  void setClipRegion(const rfb::Region& clip) { clip_ = clip; }
  const rfb::Region& clipRegion() const { return clip_; }
  // The buffer's colour map on colour-mapped visuals, else null.
  ColourMapX11* colourMapX11() const { return ownColourMap_.get(); }

 private:
  void setUpShm(const struct ipc_perm* perm, bool allowShmPixmap);
  bool tryShmPixmap();
  void grabPlain(const rfb::Rect& r);
  void release();

  Display* dpy_;  // not owned
  Window window_;
  Visual* visual_;  // not owned; the screen's
  int depth_;
  int scanlinePad_ = 0;
  Method method_ = Method::Plain;
  std::unique_ptr<ColourMapX11> ownColourMap_;
  std::unique_ptr<plat::SharedMem> shm_;
  XShmSegmentInfo shmInfo_{};
  bool shmAttached_ = false;
  XImage* xim_ = nullptr;
  Pixmap shmPixmap_ = 0;
  GC gc_ = nullptr;
  rfb::Region clip_;
};

}  // namespace tx
