#include "plat/svc/Html.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string build(void (*fn)(plat::DString&)) {
  plat::DString out("pre:");
  fn(out);
  return out.str();
}

plat::HtmlStyle styled(int flags, int size, int weight, const char* colour,
                       const char* background) {
  plat::HtmlStyle s;
  s.flags = flags;
  s.size = size;
  s.weight = weight;
  s.colour = colour;
  s.background = background;
  return s;
}

struct BuildCase {
  const char* name;
  void (*fn)(plat::DString&);
  const char* appended;  // after the "pre:" already in the buffer
};
const BuildCase kBuilds[] = {
    {"text is escaped", [](plat::DString& o) { plat::htmlAppendText(o, "a<b>&'\"c"); },
     "a&lt;b&gt;&amp;&apos;&quot;c"},
    {"text with bad UTF-8 is repaired", [](plat::DString& o) { plat::htmlAppendText(o, "x\xff"); },
     "x\xef\xbf\xbd"},
    {"null text", [](plat::DString& o) { plat::htmlAppendText(o, nullptr); }, ""},
    {"paragraph left", [](plat::DString& o) { plat::htmlOpenParagraph(o, 0); },
     "<div style=\"text-align:left\">"},
    {"paragraph center", [](plat::DString& o) { plat::htmlOpenParagraph(o, 1); },
     "<div style=\"text-align:center\">"},
    {"paragraph right", [](plat::DString& o) { plat::htmlOpenParagraph(o, 2); },
     "<div style=\"text-align:right\">"},
    {"paragraph other", [](plat::DString& o) { plat::htmlOpenParagraph(o, 7); },
     "<div style=\"text-align:justify\">"},
    {"paragraph negative", [](plat::DString& o) { plat::htmlOpenParagraph(o, -1); },
     "<div style=\"text-align:justify\">"},
    {"paragraph with style",
     [](plat::DString& o) {
       plat::HtmlStyle s;
       plat::htmlOpenParagraph(o, 1, &s);
     },
     "<div style=\"text-align:center;font-size:100%;font-weight:400;\">"},
    {"link", [](plat::DString& o) { plat::htmlAppendLink(o, "Help & more", "http://h/?a=1&b=2"); },
     "<a href=\"http://h/?a=1&amp;b=2\">Help &amp; more</a>"},
    {"link without text shows URL",
     [](plat::DString& o) { plat::htmlAppendLink(o, nullptr, "http://h/<x>"); },
     "<a href=\"http://h/&lt;x&gt;\">http://h/&lt;x&gt;</a>"},
    {"link with colour", [](plat::DString& o) { plat::htmlAppendLink(o, "t", "u", "#00f"); },
     "<a href=\"u\" style=\"color:#00f\">t</a>"},
    {"styled link",
     [](plat::DString& o) {
       plat::htmlAppendStyledLink(o, "t", "u", styled(2, 120, 400, "red", nullptr));
     },
     "<a href=\"u\" style=\"font-size:100%;font-weight:400;text-decoration:underline;color:red;\">"
     "t</a>"},
    {"span, default style: bare text",
     [](plat::DString& o) { plat::htmlAppendSpan(o, "<i>x</i>", plat::HtmlStyle()); }, "<i>x</i>"},
    {"span, size 144 weight 700",
     [](plat::DString& o) { plat::htmlAppendSpan(o, "x", styled(0, 144, 700, nullptr, nullptr)); },
     "<span style=\"font-size:120%;font-weight:700;\">x</span>"},
    {"span, every declaration in order",
     [](plat::DString& o) { plat::htmlAppendSpan(o, "x", styled(3, 120, 400, "red", "#fff")); },
     "<span style=\"font-size:100%;font-weight:400;font-style:italic;text-decoration:underline;"
     "color:red;background-color:#fff;\">x</span>"},
    {"span text is escaped",
     [](plat::DString& o) {
       plat::htmlAppendSpanText(o, "<x>", styled(1, 120, 400, nullptr, nullptr));
     },
     "<span style=\"font-size:100%;font-weight:400;font-style:italic;\">&lt;x&gt;</span>"},
    {"span text, default style",
     [](plat::DString& o) { plat::htmlAppendSpanText(o, "a&b", plat::HtmlStyle()); }, "a&amp;b"},
    {"coloured", [](plat::DString& o) { plat::htmlAppendColoured(o, "<b>x</b>", "green", 240); },
     "<span style=\"font-size:200%;font-weight:400;color:green;\"><b>x</b></span>"},
    {"coloured, no colour and size 120",
     [](plat::DString& o) { plat::htmlAppendColoured(o, "x", nullptr, 120); }, "x"},
    {"coloured text", [](plat::DString& o) { plat::htmlAppendColouredText(o, "<", "red", 120); },
     "<span style=\"font-size:100%;font-weight:400;color:red;\">&lt;</span>"},
    {"bold", [](plat::DString& o) { plat::htmlAppendBold(o, "a<b", nullptr, 120); },
     "<b>a&lt;b</b>"},
    {"bold coloured", [](plat::DString& o) { plat::htmlAppendBold(o, "x", "red", 60); },
     "<span style=\"font-size:50%;font-weight:400;color:red;\"><b>x</b></span>"},
};

TEST(Html, BuildersAppendMarkup) {
  for (const auto& c : kBuilds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.fn), std::string("pre:") + c.appended);
  }
}

struct PercentCase {
  int size;
  const char* declarations;
};
const PercentCase kPercents[] = {
    {120, "font-size:100%;font-weight:400;"},
    {144, "font-size:120%;font-weight:400;"},
    {0, "font-size:0%;font-weight:400;"},
    {1, "font-size:1%;font-weight:400;"},
    {-1, "font-size:-1%;font-weight:400;"},
    {-144, "font-size:-120%;font-weight:400;"},
    {3, "font-size:3%;font-weight:400;"},  // 2.5 rounds away from zero
    {-3, "font-size:-3%;font-weight:400;"},
    {2147483647, "font-size:1789569706%;font-weight:400;"},  // no overflow
};

TEST(HtmlStyle, SizeBecomesPercentRoundedHalfAwayFromZero) {
  for (const auto& c : kPercents) {
    SCOPED_TRACE(c.size);
    plat::DString out;
    styled(0, c.size, 400, nullptr, nullptr).appendDeclarations(out);
    EXPECT_STREQ(out.str(), c.declarations);
  }
}

TEST(HtmlStyle, DefaultComparesColoursByText) {
  char colour[] = "red";
  plat::HtmlStyle a = styled(0, 120, 400, colour, nullptr);
  plat::HtmlStyle b = styled(0, 120, 400, "red", nullptr);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a.isDefault());
  EXPECT_TRUE(plat::HtmlStyle().isDefault());
}

}  // namespace
