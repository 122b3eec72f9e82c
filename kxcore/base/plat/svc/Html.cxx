#include "plat/svc/Html.h"

#include <cstdint>
#include <cstring>

#include "xml/XmlEscaper.h"

namespace plat {

namespace {

bool sameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// Size in units of 120 as a percentage, rounded half away from zero.
int sizePercent(int size) {
  int64_t product = int64_t(size) * 100;
  return static_cast<int>(product >= 0 ? (product + 60) / 120 : (product - 60) / 120);
}

void appendEscaped(DString& out, const char* text) {
  XmlEscaper escaper;
  out += escaper.escapeUtf8(text);
}

HtmlStyle colouredStyle(const char* colour, int size) {
  HtmlStyle style;
  style.colour = colour;
  style.size = size;
  return style;
}

}  // namespace

bool HtmlStyle::operator==(const HtmlStyle& other) const {
  return flags == other.flags && size == other.size && weight == other.weight &&
         sameText(colour, other.colour) && sameText(background, other.background);
}

void HtmlStyle::appendDeclarations(DString& out) const {
  out.appendf("font-size:%d%%;font-weight:%d;", sizePercent(size), weight);
  if (flags & kItalic) out += "font-style:italic;";
  if (flags & kUnderline) out += "text-decoration:underline;";
  if (colour) out.appendf("color:%s;", colour);
  if (background) out.appendf("background-color:%s;", background);
}

void htmlAppendText(DString& out, const char* text) {
  appendEscaped(out, text);
}

void htmlOpenParagraph(DString& out, int alignment, const HtmlStyle* style) {
  static const char* const kAlign[] = {"left", "center", "right"};
  out.appendf("<div style=\"text-align:%s",
              alignment >= 0 && alignment <= 2 ? kAlign[alignment] : "justify");
  if (style) {
    out += ";";
    style->appendDeclarations(out);
  }
  out += "\">";
}

namespace {

// "<a href=\"URL\"", then attributes, then ">text</a>".
void appendLink(DString& out, const char* text, const char* url, const char* colour,
                const HtmlStyle* style) {
  out += "<a href=\"";
  appendEscaped(out, url);
  out += "\"";
  if (style) {
    out += " style=\"";
    style->appendDeclarations(out);
    out += "\"";
  } else if (colour) {
    out.appendf(" style=\"color:%s\"", colour);
  }
  out += ">";
  appendEscaped(out, text ? text : url);
  out += "</a>";
}

}  // namespace

void htmlAppendLink(DString& out, const char* text, const char* url, const char* colour) {
  appendLink(out, text, url, colour, nullptr);
}

void htmlAppendStyledLink(DString& out, const char* text, const char* url, const HtmlStyle& style) {
  appendLink(out, text, url, nullptr, &style);
}

void htmlAppendSpan(DString& out, const char* text, const HtmlStyle& style) {
  if (style.isDefault()) {
    out += text;
    return;
  }
  out += "<span style=\"";
  style.appendDeclarations(out);
  out += "\">";
  out += text;
  out += "</span>";
}

void htmlAppendSpanText(DString& out, const char* text, const HtmlStyle& style) {
  DString escaped;
  appendEscaped(escaped, text);
  htmlAppendSpan(out, escaped.str(), style);
}

void htmlAppendColoured(DString& out, const char* text, const char* colour, int size) {
  htmlAppendSpan(out, text, colouredStyle(colour, size));
}

void htmlAppendColouredText(DString& out, const char* text, const char* colour, int size) {
  htmlAppendSpanText(out, text, colouredStyle(colour, size));
}

void htmlAppendBold(DString& out, const char* text, const char* colour, int size) {
  DString bold;
  bold += "<b>";
  appendEscaped(bold, text);
  bold += "</b>";
  htmlAppendColoured(out, bold.str(), colour, size);
}

}  // namespace plat
