/*
 * Tests how XmlNode handles find, create and keep elements of a parsed tree. Most tests start from
 * parseDoc(), which parses one small document whose child order, mixed-case names and repeated
 * attribute the expected values depend on. Lookups that find nothing give an empty node or a null
 * pointer, so the tests chain calls without checking each step. The last tests cover ownership:
 * handles share an element, and an element keeps its children but not its parent.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlNode.h"

namespace {

// The children of Top are, by index, item "one" (0), other (1), ITEM "two" (2) and item "three"
// (3). Only "three" has a sub, and "two" carries kind twice. Changing this order breaks the cursor
// and index values in the tests below.
const char kDoc[] =
    "<Top>"
    "<item name=\"one\" Kind=\"A\"/>"
    "<other/>"
    "<ITEM name=\"two\" kind=\"b\" kind=\"c\"/>"
    "<item name=\"three\"><sub><leaf v=\"deep\"/></sub></item>"
    "</Top>";

XmlNode parseDoc() {
  XmlResults r;
  XmlNode top = XmlNode::parseText(kDoc, nullptr, &r);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_EQ(r.error, XmlError::None);
  return top;
}

// An empty node accepts each of these calls and answers with null, zero, false or another empty
// node. Chains such as childNamed("missing").attributeValue("name") rely on this.
TEST(XmlNode, EmptyNodeAnswersEverythingWithNothing) {
  XmlNode n;
  EXPECT_TRUE(n.isEmpty());
  EXPECT_EQ(n.name(), nullptr);
  EXPECT_FALSE(n.isDeclaration());
  EXPECT_TRUE(n.parent().isEmpty());
  EXPECT_EQ(n.childCount(), 0);
  EXPECT_EQ(n.childCount("a"), 0);
  EXPECT_TRUE(n.childAt(0).isEmpty());
  EXPECT_TRUE(n.childNamed("a").isEmpty());
  EXPECT_TRUE(n.childOccurrence("a", -1).isEmpty());
  EXPECT_TRUE(n.childByPath("a/b", true).isEmpty());
  EXPECT_TRUE(n.childWithAttribute("a", "b").isEmpty());
  EXPECT_EQ(n.attributeValue("a"), nullptr);
  EXPECT_FALSE(n.hasAttribute("a"));
  EXPECT_EQ(n.attributeAt(0).name, nullptr);
  EXPECT_EQ(n.textAt(0), nullptr);
  EXPECT_EQ(n.clearAt(0).content, nullptr);
  EXPECT_EQ(n.itemCount(), 0);
}

TEST(XmlNode, ChildLookupsIgnoreCase) {
  XmlNode top = parseDoc();
  struct Case {
    const char* name;
    int count;
    const char* firstName;  // its "name" attribute
    const char* lastName;
  };
  // "Other" is found but has no name attribute, so its expected names are null just as for
  // "missing"; the count tells the two apart.
  const Case cases[] = {
      {"item", 3, "one", "three"},
      {"ITEM", 3, "one", "three"},
      {"Other", 1, nullptr, nullptr},
      {"missing", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(top.childCount(c.name), c.count);
    EXPECT_EQ(top.childNamed(c.name).isEmpty(), c.count == 0);
    EXPECT_STREQ(top.childNamed(c.name).attributeValue("name"), c.firstName);
    EXPECT_STREQ(top.childOccurrence(c.name, -1).attributeValue("name"), c.lastName);
  }
}

TEST(XmlNode, ChildNamedAdvancesTheCursor) {
  XmlNode top = parseDoc();
  const char* expected[] = {"one", "two", "three"};
  // The cursor is the child index at which the next search starts. Matches at 0, 2 and 3 leave it
  // at 1, 3 and 4, so "other" at index 1 is stepped over.
  int cursor = 0;
  for (const char* name : expected) {
    SCOPED_TRACE(name);
    XmlNode item = top.childNamed("item", &cursor);
    EXPECT_STREQ(item.attributeValue("name"), name);
  }
  EXPECT_EQ(cursor, 4);
  EXPECT_TRUE(top.childNamed("item", &cursor).isEmpty());
  EXPECT_EQ(cursor, 4);  // left alone when nothing is found
}

TEST(XmlNode, ChildOccurrenceCountsFromZero) {
  XmlNode top = parseDoc();
  struct Case {
    int n;
    const char* name;
  };
  // -1 asks for the last match, while an index past the last, here 3 of 3 matches, gives the empty
  // node.
  const Case cases[] = {{0, "one"}, {1, "two"}, {2, "three"}, {3, nullptr}, {-1, "three"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_STREQ(top.childOccurrence("item", c.n).attributeValue("name"), c.name);
  }
}

TEST(XmlNode, ChildWithAttributeMatchesNameAndValue) {
  XmlNode top = parseDoc();
  struct Case {
    const char* attribute;
    const char* value;
    const char* found;
  };
  // A null value accepts any value, and values are compared without regard to case: "a" finds
  // Kind="A". Searching for "c" finds "two" through its second kind attribute, so the comparison
  // does not stop at the first attribute of that name.
  const Case cases[] = {
      {"kind", nullptr, "one"}, {"KIND", "a", "one"},   {"kind", "B", "two"},
      {"kind", "c", "two"},     {"kind", "d", nullptr}, {"nothing", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Building a std::string from a null pointer is undefined, so a null value is shown as
    // "(any)".
    SCOPED_TRACE(std::string(c.attribute) + "=" + (c.value ? c.value : "(any)"));
    EXPECT_STREQ(top.childWithAttribute("item", c.attribute, c.value).attributeValue("name"),
                 c.found);
  }
  int cursor = 0;
  EXPECT_STREQ(top.childWithAttribute("item", "kind", nullptr, &cursor).attributeValue("name"),
               "one");
  EXPECT_STREQ(top.childWithAttribute("item", "kind", nullptr, &cursor).attributeValue("name"),
               "two");
  // "three" has no kind attribute, so the search from the cursor runs out after two matches.
  EXPECT_TRUE(top.childWithAttribute("item", "kind", nullptr, &cursor).isEmpty());
}

TEST(XmlNode, AttributeLookupsIgnoreCaseAndFollowTheCursor) {
  XmlNode two = parseDoc().childAt(2);
  EXPECT_TRUE(two.hasAttribute("NAME"));
  // The whole name has to match; a prefix is not enough.
  EXPECT_FALSE(two.hasAttribute("nam"));
  EXPECT_STREQ(two.attributeValue("Kind"), "b");
  EXPECT_STREQ(two.attributeOccurrence("kind", 0), "b");
  EXPECT_STREQ(two.attributeOccurrence("kind", 1), "c");
  EXPECT_EQ(two.attributeOccurrence("kind", 2), nullptr);
  // The attributes of "two" are name (0), kind (1) and kind (2). The finds at 1 and 2 move the
  // cursor to 2 and then 3, and the failed search leaves it at 3.
  int cursor = 0;
  EXPECT_STREQ(two.attributeValue("kind", &cursor), "b");
  EXPECT_EQ(cursor, 2);
  EXPECT_STREQ(two.attributeValue("kind", &cursor), "c");
  EXPECT_EQ(two.attributeValue("kind", &cursor), nullptr);
  EXPECT_EQ(cursor, 3);
  XmlAttribute a = two.attributeAt(1);
  EXPECT_STREQ(a.name, "kind");
  EXPECT_STREQ(a.value, "b");
  EXPECT_EQ(two.attributeAt(3).name, nullptr);
}

TEST(XmlNode, ChildByPathDescendsThroughNames) {
  XmlNode top = parseDoc();
  struct Case {
    const char* path;
    char separator;
    const char* name;  // of the element found, or null for none
  };
  // Each step takes the first child of that name and does not go back: "item/sub" fails although
  // item "three" has a sub. "item.name" fails because paths name elements, and name is an
  // attribute.
  const Case cases[] = {
      {"item", '/', "item"},         {"item/sub", '/', nullptr},  // the first item has no sub
      {"other", '/', "other"},       {"OTHER/x", '/', nullptr},
      {"missing/sub", '/', nullptr}, {"item.name", '.', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(top.childByPath(c.path, false, c.separator).name(), c.name);
  }
  // An empty or null path has no steps, so the result is the starting node itself.
  EXPECT_TRUE(top.childByPath("") == top);
  EXPECT_TRUE(top.childByPath(nullptr) == top);
}

TEST(XmlNode, ChildByPathCreatesMissingElements) {
  XmlNode top = parseDoc();
  // "other" exists and is reused; "new" and "deeper" are added below it.
  XmlNode made = top.childByPath("other/new/deeper", true);
  ASSERT_FALSE(made.isEmpty());
  EXPECT_STREQ(made.name(), "deeper");
  EXPECT_TRUE(made.parent().parent() == top.childNamed("other"));
  EXPECT_TRUE(top.childByPath("OTHER/NEW/DEEPER") == made);
  // An existing path is found, not duplicated.
  EXPECT_TRUE(top.childByPath("other/new/deeper", true) == made);
  EXPECT_EQ(top.childNamed("other").childCount(), 1);
}

TEST(XmlNode, HandlesShareTheElement) {
  XmlNode top = parseDoc();
  XmlNode a = top.childAt(0);
  XmlNode b = a;
  // Equality means the same element, not equal content.
  EXPECT_TRUE(a == b);
  XmlNode moved = std::move(b);
  EXPECT_TRUE(moved == a);
  EXPECT_TRUE(b.isEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  const XmlNode& same = moved;
  moved = same;  // self-assignment keeps the element
  EXPECT_STREQ(moved.name(), "item");
}

TEST(XmlNode, ChildOutlivesItsTree) {
  // Declared outside the block so that it is the only handle left once top is destroyed.
  XmlNode leaf;
  {
    XmlNode top = parseDoc();
    leaf = top.childByPath("item/sub/leaf");  // the first item has no sub
    EXPECT_TRUE(leaf.isEmpty());
    leaf = top.childAt(3).childByPath("sub/leaf");
    EXPECT_TRUE(leaf.parent().parent().parent() == top);
  }
  // The tree is gone; the leaf alone is left, without a parent.
  EXPECT_STREQ(leaf.name(), "leaf");
  EXPECT_STREQ(leaf.attributeValue("v"), "deep");
  EXPECT_TRUE(leaf.parent().isEmpty());
}

TEST(XmlNode, ParentHandleKeepsTheTree) {
  XmlNode sub;
  {
    XmlNode top = parseDoc();
    sub = top.childAt(3).childAt(0);
  }
  XmlNode leaf = sub.childAt(0);
  EXPECT_STREQ(leaf.attributeValue("v"), "deep");
  // Dropping the parent's handle releases the sub element, which had kept its child alive until
  // now; from here the leaf handle alone holds the child.
  sub = XmlNode();
  EXPECT_STREQ(leaf.name(), "leaf");  // a child handle keeps the child
}

}  // namespace
