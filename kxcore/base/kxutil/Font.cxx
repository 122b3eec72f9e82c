#include "kxutil/Font.h"

#include <algorithm>
#include <string>
#include <vector>

#include "plat/utf8.h"

namespace kxutil {

namespace {

constexpr int kEllipsis = 0x2026;
constexpr char kEllipsisUtf8[] = "\xE2\x80\xA6";

struct Line {
  const char* begin;
  const char* end;
  int width;
};

const char* textEnd(const char* text, const char* end) {
  if (end) return std::find(text, end, '\0');
  return text + std::char_traits<char>::length(text);
}

}  // namespace

Font::~Font() = default;

int Font::nextChar(const char*& cursor, const char* end) {
  if (cursor >= end) return 0;
  const unsigned char lead = static_cast<unsigned char>(*cursor++);
  if (lead < 0x80) return lead;
  const char* after = cursor;
  const int avail = int(std::min<ptrdiff_t>(4, end - cursor + 1));
  const int cp = plat::utf8Decode(lead, after, avail);
  if (cp < 0) return -1;  // the lead byte alone is skipped
  cursor = after;
  return cp;
}

void Font::drawText(rfb::WritablePixelBuffer& canvas, const char* text, const plat::Point& pos,
                    uint32_t pixel, const char* end) {
  end = textEnd(text, end);
  plat::Point p = pos;
  for (const char* c = text; c < end;) {
    const int cp = nextChar(c, end);
    drawGlyph(canvas, cp, p, pixel);
    p.x += advance(cp);
  }
}

int Font::textWidth(const char* text, const char* end) {
  end = textEnd(text, end);
  int width = 0;
  for (const char* c = text; c < end;)
    width += advance(nextChar(c, end));
  return width;
}

const char* Font::fitText(const char* text, int width, const char* end) {
  end = textEnd(text, end);
  for (const char* c = text; c < end;) {
    const char* at = c;
    width -= advance(nextChar(c, end));
    if (width < 0) return at;
  }
  return end;
}

const char* Font::charAtX(int x, const char* text, const char* end) {
  end = textEnd(text, end);
  for (const char* c = text; c < end;) {
    const char* before = c;
    const int a = advance(nextChar(c, end));
    if (x < a) return x > a / 2 ? c : before;
    x -= a;
  }
  return end;
}

void Font::drawTextLine(rfb::WritablePixelBuffer& canvas, const char* text, const rfb::Rect& r,
                        uint32_t pixel, int hAlign, int vAlign, const char* end) {
  end = textEnd(text, end);
  std::string shown(text, end);
  int width = textWidth(text, end);
  if (width > r.width()) {
    const char* fits = fitText(text, r.width() - advance(kEllipsis), end);
    shown.assign(text, fits);
    shown += kEllipsisUtf8;
    width = textWidth(shown.c_str());
  }
  const plat::Point p(r.tl.x + (r.width() - width) * hAlign / 2,
                      r.tl.y + (r.height() - lineHeight()) * vAlign / 2);
  drawText(canvas, shown.c_str(), p, pixel, shown.c_str() + shown.size());
}

rfb::Rect Font::drawTextBlock(rfb::WritablePixelBuffer& canvas, const char* text,
                              const rfb::Rect& r, uint32_t pixel, int hAlign, int vAlign) {
  const char* end = textEnd(text, nullptr);
  const int limit = r.width();
  std::vector<Line> lines;
  int widest = 0;
  for (const char* lineStart = text; lineStart < end;) {
    const char* c = lineStart;
    const char* lastBlank = nullptr;  // the last blank or tab of the line so far
    int width = 0, widthAtBlank = 0;
    Line line{lineStart, end, 0};
    const char* next = end;
    while (c < end) {
      const char* at = c;
      const int cp = nextChar(c, end);
      if (cp == '\n') {
        line.end = at;
        next = c;
        break;
      }
      const int a = advance(cp);
      if (limit > 0 && width + a > limit && at > lineStart) {
        if (lastBlank) {
          // The blank itself ends up on neither line.
          line.end = lastBlank;
          width = widthAtBlank;
          next = lastBlank + 1;
        } else {
          line.end = at;
          next = at;
        }
        break;
      }
      if (cp == ' ' || cp == '\t') {
        lastBlank = at;
        widthAtBlank = width;
      }
      width += a;
    }
    // A carriage return before the line feed is not drawn.
    if (line.end > line.begin && line.end[-1] == '\r') {
      line.end--;
      width -= advance('\r');
    }
    line.width = width;
    widest = std::max(widest, width);
    lines.push_back(line);
    // A text ending in a line feed has no further, empty line.
    lineStart = next;
  }
  const int blockHeight = int(lines.size()) * lineHeight();
  const int left = r.tl.x + (r.width() - widest) * hAlign / 2;
  const int top = r.tl.y + (r.height() - blockHeight) * vAlign / 2;
  int y = top;
  for (const Line& line : lines) {
    drawText(canvas, line.begin, plat::Point(left + (widest - line.width) * hAlign / 2, y), pixel,
             line.end);
    y += lineHeight();
  }
  return rfb::Rect(left, top, left + widest, top + blockHeight);
}

}  // namespace kxutil
