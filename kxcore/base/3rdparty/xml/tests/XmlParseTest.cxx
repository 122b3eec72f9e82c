/*
 * Covers XmlNode::parseText: the error code and position it reports, the tree it builds, and the
 * effect of the options set by xmlSetOptions. Most tests are tables of short documents, each
 * parsed into an XmlResults and a node that are then compared with expected values. The options
 * belong to the whole process, so a test that changes them first declares DefaultOptionsAfter. The
 * later tests deal with limits: nesting depth, multi-byte characters and text that ends inside a
 * character.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlEncoding.h"
#include "xml/XmlNode.h"

namespace {

// Puts the process-wide parse options back to their defaults when a test changed them.
struct DefaultOptionsAfter {
  // Declaring the guard at the top of a test makes this run even when a failed ASSERT returns
  // early.
  ~DefaultOptionsAfter() { xmlSetOptions(XmlEncoding::Utf8, true, true, true); }
};

// Returns n copies of s joined together, or an empty string when n is 0. The size is reserved up
// front because the nesting test asks for 100000 copies.
std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(XmlErrorText, EveryCodeHasItsText) {
  struct Case {
    int code;
    const char* text;
  };
  // The codes run without a gap from 0 to 21. The values just outside, 22 and -1, must give
  // "Unknown", so adding a code means a new row here and moving the upper check.
  const Case cases[] = {
      {0, "No error"},
      {1, "Warning: Unmatched end tag"},
      {2, "Warning: No XML tag found"},
      {3, "Error: No XML data"},
      {4, "Error: Missing start tag name"},
      {5, "Error: Missing end tag name"},
      {6, "Error: Unmatched end tag"},
      {7, "Error: Unmatched clear tag end"},
      {8, "Error: Unexpected token found"},
      {9, "Error: No elements found"},
      {10, "Error: File not found"},
      {11, "Error: First Tag not found"},
      {12, "Error: Unknown character entity"},
      {13, "Error: Character code above 255 is forbidden in MultiByte char mode."},
      {14, "Error: unable to convert between WideChar and MultiByte chars"},
      {15, "Error: unable to open file for writing"},
      {16, "Error: cannot write into file"},
      {17, "Warning: Base64-string length is not a multiple of 4"},
      {18, "Error: Base64-string contains an illegal character"},
      {19, "Warning: Base64-string is truncated"},
      {20, "Error: Base64 decode output buffer is too small"},
      {21, "Error: Elements nested too deeply"},
      {22, "Unknown"},
      {-1, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(xmlErrorText(static_cast<XmlError>(c.code)), c.text);
  }
}

// Every outcome of parseText with the position it reports; errors above 2 give the empty node.
TEST(XmlParse, OutcomesCarryCodeLineAndColumn) {
  struct Case {
    const char* name;
    const char* text;
    const char* firstTag;
    XmlError error;
    int line;
    int column;
  };
  // Line and column count from 1 and point just after the last token read. In "<a>&bogus;</a>" the
  // text ends when "</" has been read: 3 + 7 + 2 = 12 characters, so the column is 13. A clear tag
  // that never closes is reported after its opening instead: "<a><!--" is 7 characters, giving
  // column 8. Text without any element gives NoXmlTagFound even if it also holds a bad entity or a
  // stray end tag. A missing first tag has no position and reports 0, 0.
  const Case cases[] = {
      {"well formed", "<a><b/></a>", nullptr, XmlError::None, 0, 0},
      {"unclosed at end", "<a><b></b>", nullptr, XmlError::UnmatchedEndTagWarning, 1, 11},
      {"end tag of outer element", "<a><b></a>", nullptr, XmlError::UnmatchedEndTagWarning, 1, 11},
      {"later unmatched end tag wins", "<a><b></a>\n<c><d></c>", nullptr,
       XmlError::UnmatchedEndTagWarning, 2, 11},
      {"warning across lines", "<a>\n  <b>\n</a>", nullptr, XmlError::UnmatchedEndTagWarning, 3, 5},
      {"text only", "just text", nullptr, XmlError::NoXmlTagFound, 1, 10},
      {"empty text", "", nullptr, XmlError::NoXmlTagFound, 1, 1},
      {"no element beats other errors", "&bogus;", nullptr, XmlError::NoXmlTagFound, 1, 8},
      {"start tag without name", "<a>< >", nullptr, XmlError::MissingStartTagName, 1, 7},
      {"start tag with equals", "<a><=b/></a>", nullptr, XmlError::MissingStartTagName, 1, 6},
      {"end tag without name", "<a></>", nullptr, XmlError::MissingEndTagName, 1, 7},
      {"end tag not closed", "<a></a", nullptr, XmlError::MissingEndTagName, 1, 7},
      {"end tag matches nothing", "<a></b>", nullptr, XmlError::UnmatchedEndTag, 1, 8},
      {"stray end tag alone: no element", "</a>", nullptr, XmlError::NoXmlTagFound, 1, 5},
      {"end tag after the top element", "<a/></b>", nullptr, XmlError::UnmatchedEndTag, 1, 9},
      {"comment never closed", "<a><!-- open</a>", nullptr, XmlError::UnmatchedClearTagEnd, 1, 8},
      {"CDATA never closed", "<a><![CDATA[x", nullptr, XmlError::UnmatchedClearTagEnd, 1, 13},
      {"equals instead of a name", "<a =x>", nullptr, XmlError::UnexpectedToken, 1, 5},
      {"quoted text instead of a name", "<a b=\"1\" \"2\">", nullptr, XmlError::UnexpectedToken, 1,
       13},
      {"close instead of a value", "<a b=>", nullptr, XmlError::UnexpectedToken, 1, 7},
      {"tag start inside a tag", "<a b <c>", nullptr, XmlError::UnexpectedToken, 1, 7},
      {"first tag missing", "<a/>", "config", XmlError::FirstTagNotFound, 0, 0},
      {"unknown entity in text", "<a>&bogus;</a>", nullptr, XmlError::UnknownCharacterEntity, 1,
       13},
      {"unknown entity in attribute", "<a b='&x;'/>", nullptr, XmlError::UnknownCharacterEntity, 1,
       11},
      {"reference without semicolon", "<a>&#65</a>", nullptr, XmlError::UnknownCharacterEntity, 1,
       10},
      {"reference with a bad digit", "<a>&#6a;</a>", nullptr, XmlError::UnknownCharacterEntity, 1,
       11},
      {"hex reference with a bad digit", "<a>&#x4g;</a>", nullptr, XmlError::UnknownCharacterEntity,
       1, 12},
      {"reference without digits", "<a>&#;</a>", nullptr, XmlError::UnknownCharacterEntity, 1, 9},
      {"ampersand at the end", "<a>x &</a>", nullptr, XmlError::UnknownCharacterEntity, 1, 9},
      {"decimal reference of 300", "<a>&#300;</a>", nullptr, XmlError::CharacterCodeAbove255, 1,
       12},
      {"hex reference of 0x100", "<a b='&#x100;'/>", nullptr, XmlError::CharacterCodeAbove255, 1,
       15},
      {"huge reference", "<a>&#99999999999999999999;</a>", nullptr, XmlError::CharacterCodeAbove255,
       1, 29},
      // A multi-byte character counts one column.
      {"columns count characters", "<a>\xC3\xA9&x;</a>", nullptr, XmlError::UnknownCharacterEntity,
       1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlResults r;
    XmlNode node = XmlNode::parseText(c.text, c.firstTag, &r);
    EXPECT_EQ(r.error, c.error) << xmlErrorText(r.error);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, c.column);
    // This relies on the numeric order of the codes: None, UnmatchedEndTagWarning and
    // NoXmlTagFound, the values 0 to 2, still return a tree.
    EXPECT_EQ(node.isEmpty(), r.error > XmlError::NoXmlTagFound);
  }
}

TEST(XmlParse, NullTextHasNoElements) {
  XmlResults r;
  // Preset to a value that the parser must overwrite. Null text differs from empty text, which
  // gives NoXmlTagFound and the position 1, 1.
  r.line = r.column = 7;
  EXPECT_TRUE(XmlNode::parseText(nullptr, nullptr, &r).isEmpty());
  EXPECT_EQ(r.error, XmlError::NoElements);
  EXPECT_EQ(r.line, 0);
  EXPECT_EQ(r.column, 0);
}

TEST(XmlParse, ElementsAttributesAndTextsInDocumentOrder) {
  XmlResults r;
  XmlNode top = XmlNode::parseText(
      "<top id=\"7\" flag other='x y' bare=1>\n"
      "  first <child n=\"1\"/> second\n"
      "  <child n=\"2\"><leaf>deep</leaf></child>\n"
      "  <other/>\n"
      "</top>",
      nullptr, &r);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_STREQ(top.name(), "top");
  EXPECT_TRUE(top.parent().isEmpty());
  EXPECT_FALSE(top.isDeclaration());

  // ASSERT stops the test here, before the indexed checks below could act on attributes that are
  // not there.
  ASSERT_EQ(top.attributeCount(), 4);
  EXPECT_STREQ(top.attributeNameAt(0), "id");
  EXPECT_STREQ(top.attributeValueAt(0), "7");
  EXPECT_STREQ(top.attributeNameAt(1), "flag");
  EXPECT_EQ(top.attributeValueAt(1), nullptr);  // written without '='
  EXPECT_STREQ(top.attributeValue("other"), "x y");
  EXPECT_STREQ(top.attributeValue("bare"), "1");

  ASSERT_EQ(top.childCount(), 3);
  EXPECT_EQ(top.childCount("child"), 2);
  // Indexes count children of every name, so "other" is at 2 although it is the first of its name.
  EXPECT_STREQ(top.childAt(0).attributeValue("n"), "1");
  EXPECT_STREQ(top.childAt(1).attributeValue("n"), "2");
  EXPECT_STREQ(top.childAt(2).name(), "other");
  EXPECT_TRUE(top.childAt(3).isEmpty());
  EXPECT_TRUE(top.childAt(-1).isEmpty());

  // The line breaks and indentation between elements are white space only and are dropped, which
  // leaves two texts out of the five stretches between tags.
  ASSERT_EQ(top.textCount(), 2);
  EXPECT_STREQ(top.textAt(0), "first");
  EXPECT_STREQ(top.textAt(1), "second");
  EXPECT_EQ(top.textAt(2), nullptr);

  XmlNode leaf = top.childAt(1).childAt(0);
  EXPECT_STREQ(leaf.name(), "leaf");
  EXPECT_STREQ(leaf.textAt(0), "deep");
  EXPECT_TRUE(leaf.parent() == top.childAt(1));
  EXPECT_TRUE(leaf.parent().parent() == top);
}

TEST(XmlParse, ContentListsAttributesThenItemsInOrder) {
  // The comment stays an item of its own because an element comes before it. Directly between two
  // texts it would be dropped by default and the texts joined.
  XmlNode a = XmlNode::parseText("<a x=\"1\">t<b/><!--c-->u<![CDATA[d]]></a>");
  struct Expected {
    XmlContentKind kind;
    const char* what;  // attribute name, element name, text or clear content
  };
  const Expected expected[] = {
      {XmlContentKind::Attribute, "x"}, {XmlContentKind::Text, "t"}, {XmlContentKind::Element, "b"},
      {XmlContentKind::Clear, "c"},     {XmlContentKind::Text, "u"}, {XmlContentKind::Clear, "d"},
  };
  ASSERT_EQ(a.itemCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    XmlContent c = a.content(i);
    ASSERT_EQ(c.kind, expected[i].kind);
    // Only the member that belongs to the kind is read, and its name or text is what the table
    // lists.
    const char* what = c.kind == XmlContentKind::Attribute ? c.attribute.name
                       : c.kind == XmlContentKind::Element ? c.child.name()
                       : c.kind == XmlContentKind::Text    ? c.text
                                                           : c.clear.content;
    EXPECT_STREQ(what, expected[i].what);
  }
  // Index 6 is one past the end. It, a negative index and an empty node all give the kind None.
  EXPECT_EQ(a.content(6).kind, XmlContentKind::None);
  EXPECT_EQ(a.content(-1).kind, XmlContentKind::None);
  EXPECT_EQ(XmlNode().content(0).kind, XmlContentKind::None);
}

TEST(XmlParse, EntitiesAndReferencesAreDecoded) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  // Decoding is done once: "a&amp;amp;b" becomes "a&amp;b" and is not decoded again. The hex
  // marker may be x or X, and "&#x6a;" is 0x6A, the letter j.
  const Case cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&AMP;&Lt;&GT;", "&<>"},  // entity names ignore case
      {"&#65;&#x42;&#X43;&#x6a;", "ABCj"},
      {"&#233;", "\xE9"},  // a reference names one byte, not a code point
      {"a&amp;amp;b", "a&amp;b"},
      {"\xE2\x82\xAC &lt;", "\xE2\x82\xAC <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same text is used as attribute value and as element text, so both paths must decode
    // alike. A double quote may appear in a case only as an entity, or it would end the attribute.
    std::string doc = std::string("<a v=\"") + c.text + "\">" + c.text + "</a>";
    XmlResults r;
    XmlNode a = XmlNode::parseText(doc.c_str(), nullptr, &r);
    ASSERT_EQ(r.error, XmlError::None);
    EXPECT_STREQ(a.textAt(0), c.decoded);
    EXPECT_STREQ(a.attributeValue("v"), c.decoded);
  }
}

TEST(XmlParse, ClearItemsKeepTheirContentVerbatim) {
  struct Case {
    const char* name;
    const char* text;
    const char* content;
    const char* opening;
    const char* closing;
  };
  // Neither markup nor entities are interpreted inside a clear item, so "&x;" is no error here. A
  // DOCTYPE with an internal subset ends at "]>" and not at the first '>', which belongs to the
  // ENTITY; the '[' stays in the content.
  const Case cases[] = {
      {"CDATA", "<a><![CDATA[<b>&x;</b>]]></a>", "<b>&x;</b>", "<![CDATA[", "]]>"},
      {"comment", "<a><!-- <b> &x; --></a>", " <b> &x; ", "<!--", "-->"},
      {"PRE", "<a><PRE><b>&x;</b></PRE></a>", "<b>&x;</b>", "<PRE>", "</PRE>"},
      {"empty comment", "<a><!----></a>", "", "<!--", "-->"},
      {"DOCTYPE", "<a><!DOCTYPE html></a>", " html", "<!DOCTYPE", ">"},
      {"DOCTYPE with internal subset", "<a><!DOCTYPE x [<!ENTITY e \"v\">]></a>",
       " x [<!ENTITY e \"v\">", "<!DOCTYPE", "]>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlResults r;
    XmlNode a = XmlNode::parseText(c.text, nullptr, &r);
    ASSERT_EQ(r.error, XmlError::None);
    ASSERT_EQ(a.clearCount(), 1);
    // The <b> inside the clear item must not have become a child.
    EXPECT_EQ(a.childCount(), 0);
    EXPECT_STREQ(a.clearAt(0).content, c.content);
    EXPECT_STREQ(a.clearAt(0).opening, c.opening);
    EXPECT_STREQ(a.clearAt(0).closing, c.closing);
  }
}

// Element names ignore case, but the openings of clear items do not: lower-case "<pre>" is an
// ordinary element whose content is parsed.
TEST(XmlParse, ClearOpeningsAreCaseSensitive) {
  XmlNode a = XmlNode::parseText("<a><pre><b/></pre></a>");
  EXPECT_EQ(a.clearCount(), 0);
  ASSERT_EQ(a.childCount(), 1);
  EXPECT_STREQ(a.childAt(0).name(), "pre");
  EXPECT_STREQ(a.childAt(0).childAt(0).name(), "b");
}

// A declaration at the top is not closed by "?>". It stays open to the end of the text without a
// warning, and the document's element becomes its child.
TEST(XmlParse, TopDeclarationHoldsTheDocument) {
  const char* text = "<?xml version=\"1.0\" encoding='UTF-8'?>\n<config a=\"1\"><p/></config>";
  XmlResults r;
  XmlNode decl = XmlNode::parseText(text, nullptr, &r);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_STREQ(decl.name(), "xml");
  EXPECT_TRUE(decl.isDeclaration());
  EXPECT_STREQ(decl.attributeValue("version"), "1.0");
  EXPECT_STREQ(decl.attributeValue("encoding"), "UTF-8");
  EXPECT_EQ(decl.attributeCount(), 2);  // the '?' of "?>" is no attribute
  ASSERT_EQ(decl.childCount(), 1);
  EXPECT_STREQ(decl.childAt(0).name(), "config");

  // Naming the first tag skips the declaration and returns the element itself; the name is
  // compared without regard to case.
  XmlNode config = XmlNode::parseText(text, "CONFIG", &r);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_STREQ(config.name(), "config");
  EXPECT_STREQ(config.attributeValue("a"), "1");
  EXPECT_FALSE(config.isDeclaration());
}

TEST(XmlParse, DeclarationsCloseAtQuestionMarkInsideElements) {
  struct Case {
    const char* text;
  };
  // The '?' may follow a quoted value, a bare value, an attribute without value or the name
  // itself. If the declaration stayed open, b would become its child and a would have one child
  // instead of two.
  const Case cases[] = {
      {"<a><?pi x=\"1\"?><b/></a>"},
      {"<a><?pi x=1?><b/></a>"},
      {"<a><?pi x ?><b/></a>"},
      {"<a><?pi?><b/></a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XmlResults r;
    XmlNode a = XmlNode::parseText(c.text, nullptr, &r);
    ASSERT_EQ(r.error, XmlError::None);
    ASSERT_EQ(a.childCount(), 2);
    EXPECT_STREQ(a.childAt(0).name(), "pi");
    EXPECT_TRUE(a.childAt(0).isDeclaration());
    EXPECT_EQ(a.childAt(0).childCount(), 0);
    EXPECT_STREQ(a.childAt(1).name(), "b");
  }
  // The '?' that closes the declaration must not be taken into an unquoted value, which would give
  // "1?".
  XmlNode a = XmlNode::parseText("<a><?pi x=1?></a>");
  EXPECT_STREQ(a.childAt(0).attributeValue("x"), "1");
}

// The tree keeps each name as the start tag wrote it; the case of the end tag has no effect.
TEST(XmlParse, EndTagsMatchWithoutRegardToCase) {
  XmlResults r;
  XmlNode n = XmlNode::parseText("<CONFIG><Item></ITEM></config>", nullptr, &r);
  EXPECT_EQ(r.error, XmlError::None);
  EXPECT_STREQ(n.name(), "CONFIG");
  EXPECT_STREQ(n.childAt(0).name(), "Item");
}

TEST(XmlParse, UnmatchedEndTagClosesElementsOutwards) {
  XmlResults r;
  // The variable holds the unnamed root, because a and d are both at the top level. childAt(0) is
  // a, its first child is b, and the first child of b is c.
  XmlNode a = XmlNode::parseText("<a><b><c></a><d/>", nullptr, &r);
  EXPECT_EQ(r.error, XmlError::UnmatchedEndTagWarning);
  // b and c were closed by </a>; d follows a at the top.
  EXPECT_TRUE(a.name() == nullptr);
  ASSERT_EQ(a.childCount(), 2);
  EXPECT_STREQ(a.childAt(0).childAt(0).childAt(0).name(), "c");
  EXPECT_STREQ(a.childAt(1).name(), "d");
}

// Elements still open at the end are closed there, and the text read so far is kept.
TEST(XmlParse, UnclosedElementGivesWarningAndTree) {
  XmlResults r;
  XmlNode a = XmlNode::parseText("<a><b>text", nullptr, &r);
  EXPECT_EQ(r.error, XmlError::UnmatchedEndTagWarning);
  EXPECT_STREQ(a.name(), "a");
  EXPECT_STREQ(a.childAt(0).textAt(0), "text");
}

TEST(XmlParse, QuotedValueRunningIntoMarkupIsPlainText) {
  XmlResults r;
  // The quote has no partner, so it counts as an ordinary character: the value is "x with its
  // leading quote and ends at '>'.
  XmlNode a = XmlNode::parseText("<a b=\"x>t</a>", nullptr, &r);
  EXPECT_EQ(r.error, XmlError::None);
  EXPECT_STREQ(a.attributeValue("b"), "\"x");
  EXPECT_STREQ(a.textAt(0), "t");
}

TEST(XmlParse, TextsAreTrimmedAndMergedAcrossComments) {
  DefaultOptionsAfter restore;
  struct Case {
    const char* name;
    bool trim;
    bool merge;
    const char* text;
    int texts;
    const char* first;
    int clears;
  };
  // Each text is trimmed before merging, so "  a " and " b  " join as "ab" without a space, while
  // untrimmed they give "  a  b  ". Merging drops a comment that stands between two texts, hence
  // no clear item. CDATA always separates texts, and a comment after an element is kept because no
  // text precedes it.
  const Case cases[] = {
      {"defaults", true, true, "<a>  a <!-- c --> b  </a>", 1, "ab", 0},
      {"no merge", true, false, "<a>  a <!-- c --> b  </a>", 2, "a", 1},
      {"no trim", false, true, "<a>  a <!-- c --> b  </a>", 1, "  a  b  ", 0},
      {"white space alone is dropped", true, true, "<a> \t\r\n <b/>\n</a>", 0, nullptr, 0},
      {"white space kept untrimmed", false, true, "<a> <b/>\n</a>", 2, " ", 0},
      {"CDATA is not merged", true, true, "<a>a<![CDATA[c]]>b</a>", 2, "a", 1},
      {"comment after element", true, true, "<a><b/><!--c-->b</a>", 1, "b", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, since the options stay in force until the next call.
    xmlSetOptions(XmlEncoding::Utf8, true, c.trim, c.merge);
    XmlResults r;
    XmlNode a = XmlNode::parseText(c.text, nullptr, &r);
    ASSERT_EQ(r.error, XmlError::None);
    EXPECT_EQ(a.textCount(), c.texts);
    EXPECT_STREQ(a.textAt(0), c.first);
    EXPECT_EQ(a.clearCount(), c.clears);
  }
}

// The unnamed root is left out only when a single element is all there is at the top level. A
// DOCTYPE or comment beside it would otherwise be lost, so the root is returned with all of them.
TEST(XmlParse, TopLevelItemsBesideTheElementKeepTheRoot) {
  XmlResults r;
  XmlNode root = XmlNode::parseText("<!DOCTYPE c><!-- hi --><c/>", nullptr, &r);
  EXPECT_EQ(r.error, XmlError::None);
  EXPECT_EQ(root.name(), nullptr);
  EXPECT_EQ(root.clearCount(), 2);
  EXPECT_EQ(root.childCount(), 1);

  // With a first tag given, the search goes down to that element and the items beside it do not
  // matter.
  XmlNode c = XmlNode::parseText("<!DOCTYPE c><c/>", "c", &r);
  EXPECT_EQ(r.error, XmlError::None);
  EXPECT_STREQ(c.name(), "c");
}

TEST(XmlParse, TextWithoutElementsGivesRootAndWarning) {
  XmlResults r;
  XmlNode root = XmlNode::parseText("hello", nullptr, &r);
  EXPECT_EQ(r.error, XmlError::NoXmlTagFound);
  // NoXmlTagFound is a warning, so the root comes back and its text can be read.
  ASSERT_FALSE(root.isEmpty());
  EXPECT_EQ(root.name(), nullptr);
  EXPECT_STREQ(root.textAt(0), "hello");
}

TEST(XmlParse, NestingIsBoundedAt256Levels) {
  struct Case {
    const char* name;
    int depth;
    bool closed;
    XmlError error;
  };
  // Exactly kXmlMaxDepth nested elements are accepted and one more is refused. The much deeper
  // texts give the same error whether closed or not, because parsing stops at the first element
  // beyond the bound.
  const Case cases[] = {
      {"at the bound", kXmlMaxDepth, true, XmlError::None},
      {"at the bound, unclosed", kXmlMaxDepth, false, XmlError::UnmatchedEndTagWarning},
      {"one deeper", kXmlMaxDepth + 1, true, XmlError::NestingTooDeep},
      {"100000 deep", 100000, false, XmlError::NestingTooDeep},
      {"100000 deep, closed", 100000, true, XmlError::NestingTooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = repeat("<a>", c.depth) + (c.closed ? repeat("</a>", c.depth) : "");
    XmlResults r;
    XmlNode top = XmlNode::parseText(text.c_str(), nullptr, &r);
    EXPECT_EQ(r.error, c.error);
    if (c.error == XmlError::NestingTooDeep) {
      EXPECT_TRUE(top.isEmpty());
      // Reported just after the name of the first element too deep.
      EXPECT_EQ(r.line, 1);
      // The elements within the bound take 3 characters each and "<a" of the next one takes 2, so
      // the column after them is 3 * kXmlMaxDepth + 3; with a bound of 256 that is 771.
      EXPECT_EQ(r.column, 3 * kXmlMaxDepth + 3);
    } else {
      // Every element has at most one child here, so following the first child until the empty
      // node counts the levels.
      int depth = 0;
      for (XmlNode n = top; !n.isEmpty(); n = n.childAt(0))
        ++depth;
      EXPECT_EQ(depth, c.depth);
    }
  }
}

TEST(XmlParse, DeclarationAtTheTopCountsAsALevel) {
  // The declaration stays open and takes one level, so kXmlMaxDepth elements below it are one too
  // many. The same elements without it would give only the unclosed warning.
  std::string text = "<?xml?>" + repeat("<a>", kXmlMaxDepth);
  XmlResults r;
  XmlNode::parseText(text.c_str(), nullptr, &r);
  EXPECT_EQ(r.error, XmlError::NestingTooDeep);
}

TEST(XmlParse, EncodingTableStepsOverWholeCharacters) {
  DefaultOptionsAfter restore;
  // In UTF-8 a lead byte 0xE9 claims two more bytes, here the "</" of the end tag.
  XmlResults r;
  XmlNode a = XmlNode::parseText("<a>\xE9</a>", nullptr, &r);
  // With "</" taken as part of the character, the remaining "a>" is plain text and the element is
  // still open at the end.
  EXPECT_EQ(r.error, XmlError::UnmatchedEndTagWarning);

  xmlSetOptions(XmlEncoding::SingleByte, true, true, true);
  // In a single-byte encoding each byte is one character, so the end tag is seen again.
  a = XmlNode::parseText("<a>\xE9</a>", nullptr, &r);
  EXPECT_EQ(r.error, XmlError::None);
  EXPECT_STREQ(a.textAt(0), "\xE9");
}

TEST(XmlParse, CharacterCutOffByTheEndIsNotReadPast) {
  // Each text stops inside a multi-byte character: 0xF0 announces four bytes, 0xE2 three and 0xC3
  // two. The cut falls in element text, an unquoted and a quoted value, a comment and text without
  // any element, so that each of these reading loops meets the NUL early.
  const char* cases[] = {"<a>\xF0",     "<a b=\xE2", "<a>\xE2\x82",
                         "<a><!--\xF0", "\xC3",      "<a b='\xF0"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    XmlResults r;
    XmlNode::parseText(text, nullptr, &r);  // ASan reports any read past the NUL
    EXPECT_NE(r.error, XmlError::None);
  }
}

}  // namespace
