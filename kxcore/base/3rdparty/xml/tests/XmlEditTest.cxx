/*
 * Builds or parses small trees, edits them through node handles and compares their unformatted
 * text with the expected XML, so one string checks both contents and document order. Most tests
 * are tables whose cases carry the edit as a function and run on a fresh tree, so no case sees the
 * changes of another. Further tests cover what the text can't show: positions, parent links, the
 * lifetime of detached nodes and the answers of the empty node. The last one covers the
 * conversions of texts to numbers and characters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "xml/XmlNode.h"

namespace {

// The unformatted text of a node.
std::string textOf(const XmlNode& n) {
  // toText hands over an array made with new[], and the returned string copies it before the
  // pointer frees it. It is a valid "" even for the empty node, so building the string needs no
  // null test.
  std::unique_ptr<char[]> t(n.toText(false));
  return t.get();
}

// For a text with one top element the returned node is that element itself, so callers use its
// texts and children directly.
XmlNode parse(const char* text) {
  XmlResults r;
  XmlNode n = XmlNode::parseText(text, nullptr, &r);
  EXPECT_EQ(r.error, XmlError::None) << text;
  return n;
}

// The node takes these copies over and frees them with delete[], so they must come from new[] and
// must not be freed by the test.
char* owned(const char* text) {
  char* p = new char[strlen(text) + 1];
  strcpy(p, text);
  return p;
}

TEST(XmlEdit, AddedItemsTakeTheirPlaceInDocumentOrder) {
  struct Case {
    const char* name;
    std::function<void(XmlNode&)> build;
    const char* text;
  };
  // Positions count all kinds of items together. In the third case "2" goes to place 1, between
  // the two texts, and x then goes to place 2, after "2" and before "3". Inserting at 0 twice puts
  // the later item first.
  const Case cases[] = {
      {"appended in turn",
       [](XmlNode& a) {
         a.addText("t");
         a.addChild("b");
         a.addClear("c");
       },
       "<a>t<b/><![CDATA[c]]></a>"},
      {"inserted at the front",
       [](XmlNode& a) {
         a.addText("t");
         a.addChild("b", false, 0);
         a.addClear("c", "<!--", "-->", 0);
       },
       "<a><!--c--><b/>t</a>"},
      {"inserted between texts",
       [](XmlNode& a) {
         a.addText("1");
         a.addText("3");
         a.addText("2", 1);
         a.addChild("x", false, 2);
       },
       "<a>12<x/>3</a>"},
      {"position past the end appends",
       [](XmlNode& a) {
         a.addText("1");
         a.addText("2", 99);
       },
       "<a>12</a>"},
      {"owned texts",
       [](XmlNode& a) {
         a.addAttributeOwned(owned("k"), owned("v"));
         a.addChildOwned(owned("c"));
         a.addTextOwned(owned("t"));
       },
       "<a k=\"v\"><c/>t</a>"},
      {"attribute without value",
       [](XmlNode& a) {
         a.addAttribute("flag", nullptr);
         a.addAttribute("k", "1");
       },
       "<a flag k=\"1\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The top node has no name, so its text is exactly that of the one child added to it.
    XmlNode top = XmlNode::createTop();
    XmlNode a = top.addChild("a");
    c.build(a);
    EXPECT_EQ(textOf(top), c.text);
  }
}

TEST(XmlEdit, InsertingRenumbersTheLaterItemsOfItsKind) {
  XmlNode a = parse("<a>one<b/>three</a>");
  // The new text takes index 1 among the texts and pushes "three" to index 2. In document order
  // the child moves from place 1 to 2 and "three" from 2 to 3, while the child keeps index 0 in
  // its own array.
  const char* two = a.addText("two", 1);
  ASSERT_EQ(a.textCount(), 3);
  EXPECT_STREQ(a.textAt(0), "one");
  EXPECT_STREQ(a.textAt(1), "two");
  EXPECT_STREQ(a.textAt(2), "three");
  EXPECT_EQ(a.positionOfText(two), 1);
  // The literal is not the stored pointer, so this lookup has to compare contents.
  EXPECT_EQ(a.positionOfText("three"), 3);
  EXPECT_EQ(a.positionOf(a.childAt(0)), 2);
  EXPECT_EQ(a.positionOf(XmlContentKind::Text, 2), 3);
  // Index 3 is one past the last text.
  EXPECT_EQ(a.positionOf(XmlContentKind::Text, 3), -1);
  EXPECT_EQ(a.positionOfText("missing"), -1);
  XmlContent c = a.content(3);  // attributes (none) first, then the order
  EXPECT_EQ(c.kind, XmlContentKind::Text);
  EXPECT_STREQ(c.text, "three");
}

TEST(XmlEdit, DeletingClosesTheGap) {
  struct Case {
    const char* name;
    std::function<void(XmlNode&)> edit;
    const char* text;
  };
  // A comment between two texts would merge them; here it follows y and precedes d.
  const char kDoc[] = "<a k=\"1\" m=\"2\">x<b/>y<!--c--><d/>z</a>";
  // The name "K" removes k, so attribute names match without regard to case. An index past the end
  // changes nothing. Once b is gone, x and y stand next to each other in the output.
  const Case cases[] = {
      {"text by index", [](XmlNode& a) { a.deleteText(1); },
       "<a k=\"1\" m=\"2\">x<b/><!--c--><d/>z</a>"},
      {"text by value", [](XmlNode& a) { a.deleteText("z"); },
       "<a k=\"1\" m=\"2\">x<b/>y<!--c--><d/></a>"},
      {"clear item", [](XmlNode& a) { a.deleteClear("c"); }, "<a k=\"1\" m=\"2\">x<b/>y<d/>z</a>"},
      {"attribute by name", [](XmlNode& a) { a.deleteAttribute("K"); },
       "<a m=\"2\">x<b/>y<!--c--><d/>z</a>"},
      {"attribute by index", [](XmlNode& a) { a.deleteAttribute(1); },
       "<a k=\"1\">x<b/>y<!--c--><d/>z</a>"},
      {"child element", [](XmlNode& a) { a.childAt(0).deleteNode(); },
       "<a k=\"1\" m=\"2\">xy<!--c--><d/>z</a>"},
      {"out of range", [](XmlNode& a) { a.deleteText(7); },
       "<a k=\"1\" m=\"2\">x<b/>y<!--c--><d/>z</a>"},
      {"everything", [](XmlNode& a) { a.clearContent(); }, "<a/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlNode a = parse(kDoc);
    c.edit(a);
    EXPECT_EQ(textOf(a), c.text);
    // The later items are found at their new places.
    for (int i = 0; i < a.textCount(); ++i)
      EXPECT_EQ(a.positionOfText(a.textAt(i)), a.positionOf(XmlContentKind::Text, i));
  }
}

TEST(XmlEdit, UpdatesReplaceInPlaceOrAddWhenMissing) {
  struct Case {
    const char* name;
    std::function<void(XmlNode&)> edit;
    const char* text;
  };
  // A null name keeps the old one and changes only the value. An index or old name that matches
  // nothing adds the item instead, so text index 4 on a node with one text gives "tu". In the last
  // case the argument points at the value being replaced, so the old value must not be freed
  // before it has been copied.
  const Case cases[] = {
      {"attribute by index", [](XmlNode& a) { a.updateAttribute("9", "z", 0); },
       "<a z=\"9\">t</a>"},
      {"attribute value only", [](XmlNode& a) { a.updateAttribute("9", nullptr, 0); },
       "<a k=\"9\">t</a>"},
      {"attribute by old name", [](XmlNode& a) { a.updateAttribute("9", nullptr, "K"); },
       "<a k=\"9\">t</a>"},
      {"missing attribute is added", [](XmlNode& a) { a.updateAttribute("9", "n", "none"); },
       "<a k=\"1\" n=\"9\">t</a>"},
      {"text by value", [](XmlNode& a) { a.updateText("u", "t"); }, "<a k=\"1\">u</a>"},
      {"missing text is added", [](XmlNode& a) { a.updateText("u", 4); }, "<a k=\"1\">tu</a>"},
      {"clear added when missing", [](XmlNode& a) { a.updateClear("c", 0); },
       "<a k=\"1\">t<![CDATA[c]]></a>"},
      {"name", [](XmlNode& a) { a.updateName("renamed"); }, "<renamed k=\"1\">t</renamed>"},
      {"value replaced by itself",
       [](XmlNode& a) { a.updateAttribute(a.attributeValue("k"), "k", 0); }, "<a k=\"1\">t</a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlNode a = parse("<a k=\"1\">t</a>");
    c.edit(a);
    EXPECT_EQ(textOf(a), c.text);
  }
}

TEST(XmlEdit, AddingAnExistingNodeMovesIt) {
  struct Case {
    const char* name;
    std::function<XmlNode(XmlNode&)> move;  // returns the node the result is checked on
    const char* text;
  };
  // Places are counted with the moved node still in its old position. Moving x to place 2 in x, y,
  // z therefore puts it before z, and the result is y, x, z.
  const Case cases[] = {
      {"forward within the parent, place counted before the move",
       [](XmlNode& top) {
         XmlNode a = top.childAt(0);
         a.addChild(a.childAt(0), 2);
         return top;
       },
       "<a><y/><x/><z/></a><b/>"},
      {"backward within the parent",
       [](XmlNode& top) {
         XmlNode a = top.childAt(0);
         a.addChild(a.childAt(2), 0);
         return top;
       },
       "<a><z/><x/><y/></a><b/>"},
      {"to another parent",
       [](XmlNode& top) {
         top.childAt(1).addChild(top.childAt(0).childAt(1));
         return top;
       },
       "<a><x/><z/></a><b><y/></b>"},
      {"every child of a document root",
       [](XmlNode& top) {
         // Adding a nameless root moves its elements one by one in their order and leaves the root
         // without children.
         XmlNode other = XmlNode::parseText("<p/><q/>");  // a root with two elements
         top.childAt(1).addChild(other);
         EXPECT_EQ(other.childCount(), 0);
         return top;
       },
       "<a><x/><y/><z/></a><b><p/><q/></b>"},
      {"into its own subtree is refused",
       [](XmlNode& top) {
         XmlNode a = top.childAt(0);
         // Neither a descendant nor the node itself may take the node as a child. Such a cycle
         // would cut it off from the tree and make any recursive walk, such as toText, run
         // forever. A refusal returns the empty node and leaves the tree as it was.
         EXPECT_TRUE(a.childAt(0).addChild(a).isEmpty());
         EXPECT_TRUE(a.addChild(a).isEmpty());
         return top;
       },
       "<a><x/><y/><z/></a><b/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two top elements give a nameless root, so its text shows both without a tag around them.
    XmlNode top = XmlNode::parseText("<a><x/><y/><z/></a><b/>");
    ASSERT_EQ(top.childCount(), 2);
    XmlNode result = c.move(top);
    EXPECT_EQ(textOf(result), c.text);
    // Every element knows its parent again.
    for (int i = 0; i < top.childCount(); ++i)
      for (int j = 0; j < top.childAt(i).childCount(); ++j)
        EXPECT_TRUE(top.childAt(i).childAt(j).parent() == top.childAt(i));
  }
}

TEST(XmlEdit, DeepCopyIsIndependentOfTheOriginal) {
  XmlNode a = parse("<a k=\"1\">t<b><c v=\"x\"/></b><!--note--></a>");
  XmlNode copy = a.deepCopy();
  EXPECT_EQ(textOf(copy), textOf(a));
  // Handles compare by the node they refer to, not by content: the texts are equal but the nodes
  // are not.
  EXPECT_FALSE(copy == a);
  EXPECT_TRUE(copy.parent().isEmpty());
  EXPECT_TRUE(copy.childAt(0).parent() == copy);

  // One edit is two levels down and the next on the copy itself, so a copy that shared records at
  // either level would change the original too.
  copy.childAt(0).childAt(0).updateAttribute("y", nullptr, 0);
  copy.deleteText(0);
  EXPECT_EQ(textOf(a), "<a k=\"1\">t<b><c v=\"x\"/></b><!--note--></a>");
  EXPECT_EQ(textOf(copy), "<a k=\"1\"><b><c v=\"y\"/></b><!--note--></a>");
}

TEST(XmlEdit, DetachedNodeLivesAsLongAsItsHandle) {
  XmlNode child;
  {
    XmlNode a = parse("<a><b>kept</b></a>");
    child = a.childAt(0);
    // Deleting takes the node out of its parent, but the handle still holds a reference, so the
    // record outlives both the call and the tree.
    child.deleteNode();
    EXPECT_EQ(a.childCount(), 0);
    EXPECT_TRUE(child.parent().isEmpty());
  }
  EXPECT_EQ(textOf(child), "<b>kept</b>");

  // A child whose tree goes away stays alive through its handle, without a parent.
  XmlNode orphan;
  {
    XmlNode a = parse("<a><b>kept</b></a>");
    orphan = a.childAt(0);
  }
  // A child's link to its parent holds no reference. It must be cleared when the parent goes, or
  // this call would read freed memory.
  EXPECT_TRUE(orphan.parent().isEmpty());
  EXPECT_EQ(textOf(orphan), "<b>kept</b>");
}

// With no record behind the handle, each adding call answers with an empty node, a null pointer or
// a struct whose name or content is null. Deleting and clearing do nothing.
TEST(XmlEdit, TheEmptyNodeTakesNothing) {
  XmlNode empty;
  EXPECT_TRUE(empty.addChild("a").isEmpty());
  EXPECT_TRUE(empty.addChildOwned(owned("a")).isEmpty());
  EXPECT_EQ(empty.addAttributeOwned(owned("k"), owned("v")).name, nullptr);
  EXPECT_EQ(empty.addTextOwned(owned("t")), nullptr);
  EXPECT_EQ(empty.addClearOwned(owned("c")).content, nullptr);
  EXPECT_EQ(empty.updateText("t", 0), nullptr);
  empty.deleteNode();
  empty.clearContent();
  EXPECT_TRUE(empty.deepCopy().isEmpty());
  EXPECT_EQ(textOf(empty), "");
}

// Only a null or empty text gives the default. A text that isn't a number, such as "x", converts
// to 0.
TEST(XmlEdit, ConversionsFallBackToTheDefault) {
  struct Case {
    const char* text;
    char byte;
    int i;
    long l;
    double d;
    char first;
  };
  // 258 is 256 + 2, so its byte is 2. "-3.75" loses its fraction toward zero and gives -3 for the
  // integer types.
  const Case cases[] = {
      {nullptr, 'D', -1, -2, 0.5, 'D'},  {"", 'D', -1, -2, 0.5, 'D'}, {"12", 12, 12, 12, 12.0, '1'},
      {"258", 2, 258, 258, 258.0, '2'},  // the byte is the low byte
      {"-3.75", -3, -3, -3, -3.75, '-'}, {"x", 0, 0, 0, 0.0, 'x'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "<null>");
    EXPECT_EQ(xmlToByte(c.text, 'D'), c.byte);
    EXPECT_EQ(xmlToInt(c.text, -1), c.i);
    EXPECT_EQ(xmlToLong(c.text, -2), c.l);
    EXPECT_DOUBLE_EQ(xmlToDouble(c.text, 0.5), c.d);
    EXPECT_EQ(xmlToChar(c.text, 'D'), c.first);
    EXPECT_STREQ(xmlToText(c.text, "def"), c.text && *c.text ? c.text : "def");
  }
}

}  // namespace
