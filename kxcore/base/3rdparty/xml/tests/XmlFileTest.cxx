/*
 * Exercises reading XML from disk through XmlNode::parseFile and XmlNode::openFileOrExit. The
 * fixture gives each test its own directory, write() puts documents there and records them, and
 * TearDown deletes what was recorded. Because openFileOrExit ends the process when it fails, those
 * cases run in a death-test child whose standard output comes back to the parent through a file.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xml/XmlEncoding.h"
#include "xml/XmlNode.h"

namespace {

// The destructor runs on every way out of a test, including the early return of a failed ASSERT,
// so changed parse options do not reach the next test.
struct DefaultOptionsAfter {
  ~DefaultOptionsAfter() { xmlSetOptions(XmlEncoding::Utf8, true, true, true); }
};

// A temporary directory for the files of one test.
class XmlFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/zel-xml-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so a file that a test creates must be listed in
    // files_ and unlinked first.
    for (const std::string& f : files_)
      unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const char* name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test parses it.
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(XmlFileTest, ReadsFileWithoutItsByteOrderMark) {
  DefaultOptionsAfter restore;
  struct Case {
    const char* name;
    std::string bytes;
    bool detectWideText;
    XmlError error;
    const char* top;  // name of the result
  };
  // Where FF FE is kept, the two bytes are text beside cfg, so the result is the unnamed root and
  // name() is null. An unclosed element is only a warning and still gives its tree.
  const Case cases[] = {
      {"plain", "<cfg a='1'/>", true, XmlError::None, "cfg"},
      {"UTF-8 mark", "\xEF\xBB\xBF<cfg/>", true, XmlError::None, "cfg"},
      {"FF FE kept when detecting", "\xFF\xFE<cfg/>", true, XmlError::None, nullptr},
      {"FF FE dropped otherwise", "\xFF\xFE<cfg/>", false, XmlError::None, "cfg"},
      {"EF FF dropped otherwise", "\xEF\xFF<cfg/>", false, XmlError::None, "cfg"},
      {"empty file", "", true, XmlError::NoXmlData, nullptr},
      {"unclosed", "<cfg>\n<x>", true, XmlError::UnmatchedEndTagWarning, "cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmlSetOptions(XmlEncoding::Utf8, c.detectWideText, true, true);
    std::string path = write("doc.xml", c.bytes);
    XmlResults r;
    XmlNode n = XmlNode::parseFile(path.c_str(), nullptr, &r);
    EXPECT_EQ(r.error, c.error);
    EXPECT_STREQ(n.name(), c.top);
  }
}

TEST_F(XmlFileTest, FileThatCannotBeReadIsNotFound) {
  const std::string paths[] = {dir_ + "/missing.xml", dir_};  // a directory opens, reads fail
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    XmlResults r;
    // A stale value, to show that a failed read resets the position.
    r.line = 5;
    EXPECT_TRUE(XmlNode::parseFile(path.c_str(), nullptr, &r).isEmpty());
    EXPECT_EQ(r.error, XmlError::FileNotFound);
    EXPECT_EQ(r.line, 0);
    EXPECT_EQ(r.column, 0);
  }
}

TEST_F(XmlFileTest, ReadsLargeFileWhole) {
  std::string doc = "<list>";
  for (int i = 0; i < 20000; ++i)
    doc += "<i n=\"" + std::to_string(i) + "\"/>";
  doc += "</list>";
  std::string path = write("big.xml", doc);
  XmlResults r;
  XmlNode list = XmlNode::parseFile(path.c_str(), "list", &r);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(list.childCount(), 20000);
  EXPECT_STREQ(list.childAt(19999).attributeValue("n"), "19999");
}

TEST_F(XmlFileTest, OpenFileOrExitReturnsTheTree) {
  DefaultOptionsAfter restore;
  std::string path =
      write("ok.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><config v=\"\xE9\"/>");
  XmlNode config = XmlNode::openFileOrExit(path.c_str(), "config");
  // The declared single-byte encoding was applied: 0xE9 is one character.
  EXPECT_STREQ(config.attributeValue("v"), "\xE9");
}

// The message goes to standard output, which the child sends to a file for the parent.
void openAndExit(const std::string& path, const char* firstTag, const std::string& out) {
  // abort() ends the child by a signal, which the parent cannot mistake for exit status 255.
  if (!freopen(out.c_str(), "w", stdout)) abort();
  XmlNode::openFileOrExit(path.c_str(), firstTag);
  // Reached only if openFileOrExit returns; status 0 then fails the parent's check for 255.
  exit(0);
}

std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(XmlFileTest, OpenFileOrExitReportsAndExits) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    const char* firstTag;
    const char* message;  // after "XML Parsing error inside file '<path>'.\n"
  };
  const Case cases[] = {
      {"missing", nullptr, nullptr, "Error: File not found\nAt line 0, column 0.\n"},
      {"bad entity", "<a>\n&x;</a>", nullptr,
       "Error: Unknown character entity\nAt line 2, column 6.\n"},
      {"warning", "<a>", nullptr, "Warning: Unmatched end tag\nAt line 1, column 4.\n"},
      {"first tag", "<a/>", "config",
       "Error: First Tag not found\nAt line 0, column 0.\nFirst Tag should be 'config'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.content ? write("doc.xml", c.content) : dir_ + "/none.xml";
    std::string out = dir_ + "/stdout.txt";
    files_.push_back(out);
    // Warnings end the process as errors do: parseText would still return a tree for "<a>", but
    // here the child must exit with 255.
    EXPECT_EXIT(openAndExit(path, c.firstTag, out), testing::ExitedWithCode(255), "");
    EXPECT_EQ(readAll(out), "XML Parsing error inside file '" + path + "'.\n" + c.message);
  }
}

}  // namespace
