#pragma once

#include <memory>

#include "plat/Point.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Rect.h"

namespace rfb {
class Cursor;
class Region;
}  // namespace rfb

namespace svr {

class SharedDesktop;

// The desktop's cursor as one server keeps it: the shape (an empty one
// until the desktop gives one), the position of its hotspot, and the
// pixels under it with the cursor drawn in, for the viewers that cannot
// draw it themselves. Event-loop thread only.
class CursorState {
 public:
  CursorState();
  ~CursorState();
  CursorState(const CursorState&) = delete;
  CursorState& operator=(const CursorState&) = delete;

  rfb::Cursor& cursor() const { return *cursor_; }
  const plat::Point& position() const { return position_; }
  // The rectangle the cursor covers on the frame buffer.
  rfb::Rect rect() const;
  // The drawn cursor under rect(); valid after draw.
  rfb::PixelBuffer* buffer() { return &buffer_; }

  // Null selects the empty cursor; false when c is the current shape.
  bool setShape(const rfb::Cursor* c);
  // false when pos is the current position.
  bool setPosition(const plat::Point& pos);
  // The frame buffer's format and size changed (or it is gone: null).
  void frameChanged(const rfb::PixelBuffer* pb);
  // Brings buffer() up to date over the pixels viewers were sent, unless it
  // is still right: drawn before and changed does not touch it.
  void draw(const SharedDesktop& desktop, const rfb::Region& changed);

 private:
  std::unique_ptr<rfb::Cursor> cursor_;
  plat::Point position_;
  rfb::Rect frame_;
  rfb::ManagedPixelBuffer buffer_;
  // buffer_ holds the current cursor at the current position.
  bool drawn_ = false;
};

}  // namespace svr
