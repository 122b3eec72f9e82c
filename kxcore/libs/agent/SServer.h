#pragma once

#include <cstdint>

#include "plat/Point.h"
#include "rfb/UpdateInfo.h"

namespace plat {
class Exception;
}

namespace rfb {
class ConnClose;
class Cursor;
class PixelBuffer;
class Region;
}  // namespace rfb

namespace agent {

// What serves a desktop to viewers; the desktop calls it. Not thread-safe:
// event-loop thread only.
class SServer {
 public:
  virtual ~SServer() = default;

  // The desktop's frame buffer (not owned; valid until replaced or the
  // desktop stops), or null; the whole buffer counts as changed.
  virtual void setPixelBuffer(rfb::PixelBuffer* pb) = 0;
  // 0 <= firstColour < 256, nColours > 0, firstColour + nColours <= 256.
  virtual void setColourMapEntries(int firstColour, int nColours) = 0;
  virtual void serverCutText(uint32_t length, const char* text) = 0;
  virtual void bell() = 0;
  // At least one connection has a non-empty requested region.
  virtual bool isUpdateWanted() = 0;
  // Closes every connection with the error's text and type, code 7.
  virtual void desktopFailure(const plat::Exception& error) = 0;
  virtual void closeClients(const rfb::ConnClose& reason) = 0;
  // Changed and copied areas; either region may be empty.
  virtual void addUpdate(const rfb::UpdateInfo& info) = 0;
  // Changes drawn already that the server may take now and compare on a
  // thread of its own before the next update, while the desktop draws on;
  // false: not taken, they go with addUpdate. Once taken, the desktop
  // calls settleFrame before it next writes pixels.
  virtual bool beginCompare(const rfb::UpdateInfo& info) {
    (void)info;
    return false;
  }
  // As addUpdate, with the changes (drawn already) compared on a thread of
  // the server's own while the desktop's thread goes on, and the pass after
  // it on the event loop; false: not taken, they go with addUpdate. Once
  // taken, the desktop calls settleFrame before it next writes pixels.
  virtual bool addUpdateAsync(const rfb::UpdateInfo& info) {
    (void)info;
    return false;
  }
  // As beginCompare, compared before the call returns, on the caller's
  // thread, which lends the frame buffer for it.
  virtual bool compareNow(const rfb::UpdateInfo& info) {
    (void)info;
    return false;
  }
  // Returns once nothing reads the frame buffer on another thread.
  virtual void settleFrame() {}
  // The desktop took in input it held (SDesktop::inputBacklogged): the
  // viewers whose input waited read on.
  virtual void desktopInputTaken() {}
  // A read of the frame buffer that SDesktop::holdFrame put off may go
  // ahead now.
  virtual void frameAvailable() {}
  // The desktop is about to wait for its clients: what waited while it
  // was busy (SDesktop::busy) runs after the wait, at once.
  virtual void desktopIdle() {}
  // Null selects the server's own empty cursor. setCursor, setCursorPos and
  // setName drop a value equal to the current one.
  virtual void setCursor(const rfb::Cursor* cursor) = 0;
  virtual void setCursorPos(const plat::Point& pos) = 0;
  virtual void setName(const char* name) = 0;
  // The local user used keyboard or mouse.
  virtual void localInputStarted() = 0;
  virtual void setBlankRegion(const rfb::Region& region) = 0;
};

}  // namespace agent
