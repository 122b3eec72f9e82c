/*
 * Feeds damaged and random XML to the parser and checks that it either returns a tree that can be
 * walked or reports an error with an empty node. The tests differ in how they make their input:
 * cutting the seed document short, overwriting bytes in it, or drawing characters at random. They
 * pass it to parseAndWalk, which parses, checks the result and lets walk read the tree
 * recursively. The random generators have fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "xml/XmlEncoding.h"
#include "xml/XmlNode.h"

namespace {

// Resets the shared parser options when a test ends, also on an early return from a fatal
// assertion, so later tests see the usual settings.
struct DefaultOptionsAfter {
  ~DefaultOptionsAfter() { xmlSetOptions(XmlEncoding::Utf8, true, true, true); }
};

const char kSeedDocument[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE config [<!ENTITY e \"v\">]>\n"
    "<config a='1' b=\"&amp;&#65;&#x42;\" flag>\n"
    "  text \xC3\xA9 <!-- comment --> more &lt;\n"
    "  <item name=\"x\"><![CDATA[<raw>]]><PRE><b></PRE></item>\n"
    "  <?pi x=1?><empty/>\n"
    "  <deep><er><est/></er></deep>\n"
    "</CONFIG>\n";

// Touches every item of the tree, so a dangling pointer or a missing NUL shows under ASan.
size_t walk(const XmlNode& n) {
  size_t bytes = n.name() ? strlen(n.name()) : 0;
  for (int i = 0; i < n.itemCount(); ++i) {
    XmlContent c = n.content(i);
    switch (c.kind) {
      case XmlContentKind::Element:
        EXPECT_TRUE(c.child.parent() == n);
        bytes += walk(c.child);
        break;
      case XmlContentKind::Attribute:
        bytes += strlen(c.attribute.name) + (c.attribute.value ? strlen(c.attribute.value) : 0);
        break;
      case XmlContentKind::Text:
        bytes += strlen(c.text);
        break;
      case XmlContentKind::Clear:
        bytes += strlen(c.clear.content) + strlen(c.clear.opening) + strlen(c.clear.closing);
        break;
      case XmlContentKind::None:
        ADD_FAILURE() << "item " << i << " has no kind";
        break;
    }
  }
  return bytes;
}

void parseAndWalk(const std::string& text) {
  XmlResults r;
  XmlNode n = XmlNode::parseText(text.c_str(), nullptr, &r);
  // Depends on the order of the XmlError values: codes up to NoXmlTagFound still come with a tree,
  // larger ones with an empty node.
  if (r.error > XmlError::NoXmlTagFound) {
    EXPECT_TRUE(n.isEmpty()) << xmlErrorText(r.error);
  } else {
    ASSERT_FALSE(n.isEmpty());
    walk(n);
  }
  if (r.error != XmlError::None && r.error != XmlError::FirstTagNotFound) {
    EXPECT_GE(r.line, 1);
    EXPECT_GE(r.column, 1);
  }
}

TEST(XmlRobustness, SeedDocumentParses) {
  XmlResults r;
  // Skips the three bytes of the UTF-8 mark. The four children counted below are item, ?pi, empty
  // and deep; texts, comments and the nested er do not count.
  XmlNode n = XmlNode::parseText(kSeedDocument + 3, "config", &r);
  ASSERT_EQ(r.error, XmlError::None) << xmlErrorText(r.error);
  EXPECT_EQ(n.childCount(), 4);
}

TEST(XmlRobustness, EveryPrefixOfADocument) {
  std::string doc = kSeedDocument;
  for (size_t n = 0; n <= doc.size(); ++n) {
    SCOPED_TRACE(n);
    parseAndWalk(doc.substr(0, n));
  }
}

TEST(XmlRobustness, MutatedDocumentsInEveryEncoding) {
  DefaultOptionsAfter restore;
  std::mt19937 random(20240611);
  const std::string doc = kSeedDocument;
  const XmlEncoding encodings[] = {XmlEncoding::Utf8,     XmlEncoding::SingleByte,
                                   XmlEncoding::ShiftJis, XmlEncoding::Gb2312,
                                   XmlEncoding::Big5,     XmlEncoding::Gbk};
  for (XmlEncoding e : encodings) {
    xmlSetOptions(e, true, random() & 1, random() & 1);
    for (int round = 0; round < 400; ++round) {
      std::string text = doc;
      // One to four bytes are overwritten with values from 1 to 255; zero is left out because the
      // text is passed on as a C string and would end there.
      int flips = 1 + random() % 4;
      for (int i = 0; i < flips; ++i)
        text[random() % text.size()] = char(1 + random() % 255);
      SCOPED_TRACE(testing::Message() << "encoding " << int(e) << " round " << round);
      parseAndWalk(text);
    }
  }
}

TEST(XmlRobustness, RandomBytes) {
  std::mt19937 random(7);
  // Markup characters are common enough that the random texts reach every parser state.
  const char markup[] = "<>/?!=\"'&;#xX[]-  \n\tCDATAPREDOCTYPEamp;lt;a";
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 200, ' ');
    for (char& c : text) {
      c = random() % 3 ? markup[random() % (sizeof markup - 1)] : char(1 + random() % 255);
    }
    SCOPED_TRACE(round);
    parseAndWalk(text);
  }
}

}  // namespace
