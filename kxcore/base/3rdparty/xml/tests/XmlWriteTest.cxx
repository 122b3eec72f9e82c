/*
 * Checks the text and the files that an XML tree is written to, against literal expected bytes.
 * The string tests go through textOf, which also checks the reported length; the file tests work
 * in a fresh temporary directory and read the bytes back with readAll. Tests that change the
 * shared parser options do so before they parse and hold a DefaultOptionsAfter to undo it.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "xml/XmlEncoding.h"
#include "xml/XmlNode.h"

namespace {

struct DefaultOptionsAfter {
  ~DefaultOptionsAfter() { xmlSetOptions(XmlEncoding::Utf8, true, true, true); }
};

// The length starts at -1, so a toText that leaves it unset fails the check. The returned array
// belongs to the caller and is released with delete[].
std::string textOf(const XmlNode& n, bool format) {
  int length = -1;
  std::unique_ptr<char[]> t(n.toText(format, &length));
  EXPECT_EQ(length, static_cast<int>(strlen(t.get())));
  return t.get();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XmlWrite, FormatsByDepth) {
  struct Case {
    const char* name;
    const char* doc;
    const char* formatted;
    const char* plain;
  };
  const Case cases[] = {
      {"attributes and no content", "<a x=\"1\" y=\"2\"/>", "<a x=\"1\" y=\"2\"/>\n",
       "<a x=\"1\" y=\"2\"/>"},
      {"one text stays on one line", "<a><b>text</b></a>", "<a>\n\t<b>text</b>\n</a>\n",
       "<a><b>text</b></a>"},
      {"texts and clear items one level in", "<a>t<b/><![CDATA[x<y]]></a>",
       "<a>\n\tt\n\t<b/>\n\t<![CDATA[x<y]]>\n</a>\n", "<a>t<b/><![CDATA[x<y]]></a>"},
      {"a declaration holds the rest at its own depth", "<?xml version=\"1.0\"?><r><c/></r>",
       "<?xml version=\"1.0\"?>\n<r>\n\t<c/>\n</r>\n", "<?xml version=\"1.0\"?><r><c/></r>"},
      {"attribute without value", "<a flag/>", "<a flag/>\n", "<a flag/>"},
      {"a root writes its items only", "<a/><b/>", "<a/>\n<b/>\n", "<a/><b/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlResults r;
    XmlNode n = XmlNode::parseText(c.doc, nullptr, &r);
    ASSERT_EQ(r.error, XmlError::None);
    EXPECT_EQ(textOf(n, true), c.formatted);
    EXPECT_EQ(textOf(n, false), c.plain);
    // What is written reads back to the same tree.
    std::unique_ptr<char[]> again(n.toText(true));
    // Formatting adds tabs and newlines that the parser trims again, so writing the reparsed tree
    // unformatted must give the plain form, not the indented one.
    EXPECT_EQ(textOf(XmlNode::parseText(again.get()), false), c.plain);
  }
}

TEST(XmlWrite, EscapesTextsAndValuesButNotClearItems) {
  XmlNode top = XmlNode::createTop();
  XmlNode a = top.addChild("a");
  a.addAttribute("q", "say \"hi\" & 'bye'");
  a.addText("fish & <chips>");
  a.addClear("raw & <kept>", "<!--", "-->");
  EXPECT_EQ(textOf(top, false),
            "<a q=\"say &quot;hi&quot; &amp; &apos;bye&apos;\">fish &amp; &lt;chips&gt;"
            "<!--raw & <kept>--></a>");
}

TEST(XmlWrite, NoFormattingWithoutTrimmedTexts) {
  DefaultOptionsAfter restore;
  // With the third option off, whitespace around texts is kept as content; toText then ignores the
  // request to format and adds no final newline either.
  xmlSetOptions(XmlEncoding::Utf8, true, false, true);
  XmlNode n = XmlNode::parseText("<a><b/></a>");
  EXPECT_EQ(textOf(n, true), "<a><b/></a>");
}

class XmlWriteFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zel-xml-write-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes empty directories only, so the file goes first. If a test wrote no file,
    // unlink just fails and its result is ignored.
    unlink((dir_ + "/out.xml").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(XmlWriteFile, WritesMarkAndDeclarationForTheEncoding) {
  DefaultOptionsAfter restore;
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    XmlEncoding encoding;
    const char* doc;
    const char* encodingName;
    std::string bytes;
  };
  // The mark is expected for UTF-8 alone. A UTF-8 file also ignores the given name (latin1 here),
  // while a single-byte one uses it and falls back to ISO-8859-1. A document with its own
  // declaration gets no second one.
  const Case cases[] = {
      {"UTF-8", XmlEncoding::Utf8, "<a/>", "latin1",
       bom + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a/>\n"},
      {"Shift-JIS", XmlEncoding::ShiftJis, "<a/>", nullptr,
       "<?xml version=\"1.0\" encoding=\"SHIFT-JIS\"?>\n<a/>\n"},
      {"given name", XmlEncoding::SingleByte, "<a/>", "windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a/>\n"},
      {"default name", XmlEncoding::SingleByte, "<a/>", nullptr,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>\n"},
      {"own declaration, UTF-8", XmlEncoding::Utf8, "<?xml version=\"1.0\"?><a/>", nullptr,
       bom + "<?xml version=\"1.0\"?>\n<a/>\n"},
      {"own declaration, single-byte", XmlEncoding::SingleByte, "<?xml version=\"1.0\"?><a/>",
       nullptr, "<?xml version=\"1.0\"?>\n<a/>\n"},
  };
  const std::string path = dir_ + "/out.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmlSetOptions(c.encoding, true, true, true);
    XmlNode n = XmlNode::parseText(c.doc);
    EXPECT_EQ(n.writeFile(path.c_str(), c.encodingName, true), XmlError::None);
    EXPECT_EQ(readAll(path), c.bytes);
  }
}

TEST_F(XmlWriteFile, ReportsFilesThatCannotBeWritten) {
  XmlNode n = XmlNode::parseText("<a/>");
  EXPECT_EQ(n.writeFile((dir_ + "/missing/out.xml").c_str()), XmlError::CannotOpenForWriting);
  // On Linux /dev/full opens normally but fails writes for lack of space, which separates a write
  // error from the open error above.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(n.writeFile("/dev/full"), XmlError::CannotWriteFile);
}

}  // namespace
