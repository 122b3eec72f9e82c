#pragma once

#include "rfb/InputHandler.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

namespace agent {

class SServer;

// A screen, keyboard and pointer that a server serves to viewers. The
// desktop and its server point at each other; neither owns the other. All
// calls are made on the event-loop thread.
class SDesktop : public rfb::InputHandler {
 public:
  ~SDesktop() override = default;

  // Input: keyEvent injects the key; pointerEvent moves to pos (by pos when
  // relative) and sets the buttons to buttonMask (bit 0 = button 1);
  // clientCutText takes clipboard text from a viewer.

  // Begins serving: calls server->setPixelBuffer with a buffer before
  // returning, gives the current cursor, and reports changes from then on.
  // server: not owned; valid until stop.
  virtual void start(SServer* server) = 0;
  // Ends serving: releases keys still pressed through it, forgets the
  // server and stops reporting.
  virtual void stop() = 0;
  // A viewer wants an update: try one now.
  virtual void framebufferUpdateRequest() = 0;
  // The desktop holds more of the viewers' input than it has taken in yet:
  // the viewer whose input it was reads no more until the desktop calls
  // SServer::desktopInputTaken, which a desktop that ever says so must.
  virtual bool inputBacklogged() { return false; }
  // False while the buffer given to the server holds no picture of the
  // desktop yet: viewers' requests wait, as they do for a change.
  virtual bool frameReady() { return true; }
  // The desktop's own clients wait on the thread that runs the server (a
  // burst of drawing): work that can wait for them does, until the desktop
  // calls SServer::desktopIdle, and at most as long as a held update.
  virtual bool busy() { return false; }
  // A desktop whose frame buffer another thread writes: the server reads
  // the buffer's pixels only between holdFrame() returning true and
  // releaseFrame(). False: not now; the desktop calls
  // SServer::frameAvailable once the read may go ahead.
  virtual bool holdFrame() { return true; }
  virtual void releaseFrame() {}
  // The whole frame buffer, 0,0 to width,height.
  virtual rfb::Rect getDesktopRect() = 0;
  // May replace the format connections announce as the server's default;
  // false leaves format alone and the frame buffer's own format is used.
  virtual bool getPreferredPixelFormat(rfb::PixelFormat& format) {
    (void)format;
    return false;
  }
};

}  // namespace agent
