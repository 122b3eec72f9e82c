#include "svr/CursorState.h"

#include <algorithm>
#include <cstdint>

#include "rfb/Cursor.h"
#include "rfb/CursorWithMask.h"
#include "rfb/PixelBuffer.h"
#include "rfb/Region.h"
#include "svr/SharedDesktop.h"

namespace svr {

CursorState::CursorState() : cursor_(rfb::emptyCursor().clone()) {}

CursorState::~CursorState() = default;

rfb::Rect CursorState::rect() const {
  return cursor_->getRect().translate(position_).intersect(frame_);
}

bool CursorState::setShape(const rfb::Cursor* c) {
  std::unique_ptr<rfb::Cursor> next = c ? c->clone() : rfb::emptyCursor().clone();
  if (next->equals(*cursor_)) return false;
  cursor_ = std::move(next);
  drawn_ = false;
  return true;
}

bool CursorState::setPosition(const plat::Point& pos) {
  if (pos == position_) return false;
  position_ = pos;
  drawn_ = false;
  return true;
}

void CursorState::frameChanged(const rfb::PixelBuffer* pb) {
  frame_ = pb ? pb->getRect() : rfb::Rect();
  drawn_ = false;
  if (!pb) return;
  buffer_.setPF(pb->getPF());
  buffer_.setColourMap(pb->getColourMap());
}

void CursorState::draw(const SharedDesktop& desktop, const rfb::Region& changed) {
  const rfb::PixelBuffer* pb = desktop.pixelBuffer();
  if (!pb) return;
  const rfb::Rect r = rect();
  if (drawn_ && changed.intersect(rfb::Region(r)).isEmpty()) return;
  if (buffer_.getPF() != pb->getPF()) buffer_.setPF(pb->getPF());
  buffer_.setColourMap(pb->getColourMap());
  const int bytesPP = pb->getPF().bpp / 8;
  // The block is kept across moves; it grows with a larger cursor only.
  const int need = int(std::max<int64_t>(r.area(), 1)) * bytesPP;
  if (buffer_.capacity() >= need) {
    const int capacity = buffer_.capacity();
    buffer_.setBuffer(buffer_.releaseBuffer(), capacity, r);
  } else {
    buffer_.setBuffer(new uint8_t[size_t(need)], need, r);
  }
  if (!r.isEmpty()) {
    desktop.copySent(buffer_.getData(), r);
    cursor_->draw(buffer_, position_);
  }
  drawn_ = true;
}

}  // namespace svr
