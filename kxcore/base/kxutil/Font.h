#pragma once

// Draws short UTF-8 texts straight into a frame buffer. Positions are the
// top-left corner of a line box; a line box is lineHeight() pixels high.

#include <cstdint>

#include "plat/Point.h"
#include "rfb/Rect.h"

namespace rfb {
class WritablePixelBuffer;
}

namespace kxutil {

class Font {
 public:
  // Alignment factors of drawTextLine and drawTextBlock.
  static constexpr int kStart = 0;  // left or top
  static constexpr int kCentre = 1;
  static constexpr int kEnd = 2;  // right or bottom

  // Texts end at their NUL when end is null, else at end (or a NUL before
  // it). pixel: a value in the canvas's format; ink is clipped to the
  // canvas, the rest of the canvas is left alone.
  virtual void drawGlyph(rfb::WritablePixelBuffer& canvas, int codepoint, const plat::Point& pos,
                         uint32_t pixel) = 0;
  virtual void drawText(rfb::WritablePixelBuffer& canvas, const char* text, const plat::Point& pos,
                        uint32_t pixel, const char* end = nullptr);
  // Wraps the text to r's width (lines end at line feeds, long lines break
  // at the last blank or tab) and aligns the block in r; returns the
  // rectangle the block covers.
  virtual rfb::Rect drawTextBlock(rfb::WritablePixelBuffer& canvas, const char* text,
                                  const rfb::Rect& r, uint32_t pixel, int hAlign, int vAlign);
  // One line aligned in r, shortened with "…" when wider than r.
  virtual void drawTextLine(rfb::WritablePixelBuffer& canvas, const char* text, const rfb::Rect& r,
                            uint32_t pixel, int hAlign, int vAlign, const char* end = nullptr);
  virtual int advance(int codepoint) = 0;
  virtual int textWidth(const char* text, const char* end = nullptr);
  // The first byte whose character no longer fits into width (or the end).
  virtual const char* fitText(const char* text, int width, const char* end = nullptr);
  // The character boundary nearest to x pixels from the text's start.
  virtual const char* charAtX(int x, const char* text, const char* end = nullptr);
  virtual ~Font();

  int lineHeight() const { return lineHeight_; }

 protected:
  explicit Font(int lineHeight) : lineHeight_(lineHeight) {}

  // The code point at *cursor, moving the cursor behind it; 0 at the end.
  // Malformed UTF-8 gives -1 for one byte.
  static int nextChar(const char*& cursor, const char* end);

 private:
  int lineHeight_;
};

}  // namespace kxutil
