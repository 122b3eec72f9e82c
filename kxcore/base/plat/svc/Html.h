#pragma once

#include "plat/DString.h"

// Small HTML builders for status and about texts. Each appends to a DString.
// "Escaped" means passed through the XML escaper, which first repairs bad
// UTF-8 and then writes '&', '<', '>', '"' and '\'' as entities.

namespace plat {

// Style of a span of text. The colour texts are borrowed and must outlive
// the style's use.
struct HtmlStyle {
  static constexpr int kItalic = 1;
  static constexpr int kUnderline = 2;

  int flags = 0;
  int size = 120;  // 120 is 100 %
  int weight = 400;
  const char* colour = nullptr;      // not owned; null for none
  const char* background = nullptr;  // not owned; null for none

  // Same flags, size, weight and colours (texts compared by content).
  bool operator==(const HtmlStyle& other) const;
  bool isDefault() const { return *this == HtmlStyle(); }

  // Appends the CSS declarations: "font-size:%d%%;font-weight:%d;", then
  // italic, underline, "color:%s;" and "background-color:%s;" where set.
  void appendDeclarations(DString& out) const;
};

void htmlAppendText(DString& out, const char* text);

// "<div style=\"text-align:...": alignment 0 left, 1 center, 2 right, any
// other justify; with a style ';' and its declarations; then "\">".
void htmlOpenParagraph(DString& out, int alignment, const HtmlStyle* style = nullptr);

// A link showing the escaped text, or the escaped URL when text is null.
void htmlAppendLink(DString& out, const char* text, const char* url, const char* colour = nullptr);
void htmlAppendStyledLink(DString& out, const char* text, const char* url, const HtmlStyle& style);

// The text as given (it is markup already) when the style is the default,
// else wrapped in "<span style=\"...\">".
void htmlAppendSpan(DString& out, const char* text, const HtmlStyle& style);
// The same with the text escaped first.
void htmlAppendSpanText(DString& out, const char* text, const HtmlStyle& style);

// A span with the default style changed to colour and size.
void htmlAppendColoured(DString& out, const char* text, const char* colour, int size);
void htmlAppendColouredText(DString& out, const char* text, const char* colour, int size);
// The escaped text in "<b>%s</b>", then as htmlAppendColoured.
void htmlAppendBold(DString& out, const char* text, const char* colour, int size);

}  // namespace plat
