/*
 * Checks the reader of translation files, from the decoding of one quoted string to whole files
 * with comments, continuations and faults. A text is fed through a MemInStream to readPoFile,
 * which fills the catalogue of the named locale, and stored then looks into that catalogue
 * directly. Bad lines are logged and skipped, but an overlong string ends the reading with an
 * exception. Each file test uses a locale name of its own, so their entries do not mix.
 */
#include "loc/PoFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LocTestUtil.h"
#include "loc/Catalogue.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"

using ::testing::ElementsAre;

namespace {

TEST(PoString, DecodesOrNamesTheFault) {
  struct Case {
    const char* text;
    const char* bytes;  // null when refused
    const char* error;
  };
  const Case cases[] = {
      {"\"plain\"", "plain", nullptr},
      {"  \t\"lead\"", "lead", nullptr},
      {"\"a\\nb\"", "a\nb", nullptr},
      {"\"\\\"\\'\\?\\\\\"", "\"'?\\", nullptr},
      {"\"\\a\\b\\f\\r\\t\\v\"", "\a\b\f\r\t\v", nullptr},
      {"\"\"", "", nullptr},
      {"x\"y\"", nullptr, "Junk preceding string data"},
      {"\"abc", nullptr, "Missing terminator"},
      {"\"ab\\", nullptr, "Invalid escape at end"},
      {"\"a\\qb\"", nullptr, "Invalid escape code"},
      {"\"a\" b", nullptr, "Junk following string data"},
      {"", nullptr, "Junk preceding string data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The prefix shows that parsePoString appends to its output, and that a refused string leaves
    // the output as it was.
    plat::DString out("pre:");
    try {
      loc::parsePoString(c.text, out);
      // Ends the test before the null bytes of a row that should have been refused are used as a
      // string.
      ASSERT_NE(c.bytes, nullptr) << "accepted";
      EXPECT_EQ(std::string(out.str()), std::string("pre:") + c.bytes);
    } catch (plat::Exception& e) {
      ASSERT_NE(c.error, nullptr) << e.str();
      EXPECT_STREQ(e.str(), c.error);
      EXPECT_STREQ(out.str(), "pre:");  // nothing of a bad string is kept
    }
  }
}

// Reads a text as the translation file of locale and returns the log lines.
std::vector<std::string> readInChild(const std::string& text, const char* locale,
                                     const std::function<void()>& check) {
  std::vector<std::string> lines;
  ChildRun run = runInChild([&] {
    CaptureDest capture(0);
    rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
    loc::readPoFile(in, "test.po", locale);
    // The check must run here in the child, since the entries just read exist in its catalogue and
    // not in the parent's.
    check();
    // The captured lines travel to the parent through stderr, one per line, and are split again
    // below. Anything else the child prints there would turn up as a log line too.
    for (const std::string& t : capture.texts)
      fprintf(stderr, "%s\n", t.c_str());
  });
  EXPECT_TRUE(run.ok) << run.err;
  size_t start = 0;
  while (start < run.err.size()) {
    size_t nl = run.err.find('\n', start);
    lines.push_back(run.err.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string stored(const char* locale, const char* key) {
  loc::Catalogue* c = loc::Localize::instance().findCatalogue(locale);
  loc::Translation* t = c ? c->find(key) : nullptr;
  return t ? t->stored() : "<none>";
}

TEST(PoFile, EntriesCommentsContinuationsAndHeader) {
  // The key "a" and its continuation "b" join to "ab". One line ends in CR LF, and the last entry
  // has neither a line end nor a blank line after it; both must still be accepted.
  const std::string text =
      "# a comment\n"
      "msgid \"\"\n"
      "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
      "\n"
      "msgid \"a\"\n"
      "\"b\"\n"
      "msgstr \"first \"\n"
      "\"second\"\r\n"
      "\n"
      "msgid \"empty\"\n"
      "msgstr \"\"\n"
      "\n"
      "msgid \"last\"\n"
      "msgstr \"no blank line at the end\"";
  auto log = readInChild(text, "po1", [] {
    EXPECT_EQ(stored("po1", "ab"), "first second");
    EXPECT_EQ(stored("po1", "empty"), "");
    EXPECT_EQ(stored("po1", "last"), "no blank line at the end");
    EXPECT_EQ(stored("po1", ""), "<none>");  // the header is dropped
  });
  EXPECT_TRUE(log.empty());
}

TEST(PoFile, BadLinesAreLoggedAndSkipped) {
  const std::string text =
      "msgid \"one\"\n"          // 1
      "msgstr \"1\"\n"           // 2
      "msgid \"two\"\n"          // 3: no blank line before it
      "msgstr \"2\"\n"           // 4
      "\n"                       // 5
      "msgstr \"x\"\n"           // 6
      "msgid\n"                  // 7
      "msgid \"three\" junk\n"   // 8
      "msgid \"three\"\n"        // 9
      "\n"                       // 10: still expects msgstr
      "msgstr \"3\"\n"           // 11: completes the open entry
      "\n"                       // 12
      "msgid \"bad\\escape\"\n"  // 13
      "\n";                      // 14
  auto log = readInChild(text, "po2", [] {
    EXPECT_EQ(stored("po2", "one"), "1");
    EXPECT_EQ(stored("po2", "two"), "<none>");
    EXPECT_EQ(stored("po2", "three"), "3");
  });
  // A second msgid without a blank line before it is refused, and so is its msgstr, but "one" is
  // kept. A blank line between msgid and msgstr is reported yet leaves the entry open, so "three"
  // still gets its text. The bad escape opens no entry, so the blank line after it is not
  // reported.
  EXPECT_THAT(log, ElementsAre("test.po:3 Bad command or string", "test.po:4 Bad command or string",
                               "test.po:6 Expected msgid", "test.po:7 Bad command or string",
                               "test.po:8 Junk following string data", "test.po:10 Expected msgstr",
                               "test.po:13 Invalid escape code"));
}

TEST(PoFile, BadUtf8IsLoggedAndRepaired) {
  // The single byte 0xe9 is not valid UTF-8. It is replaced by U+FFFD and the rest of the text is
  // kept.
  const std::string text = "msgid \"k\"\nmsgstr \"caf\xe9\"\n";
  auto log = readInChild(text, "po3", [] { EXPECT_EQ(stored("po3", "k"), "caf\xef\xbf\xbd"); });
  EXPECT_THAT(log, ElementsAre("test.po:2 Bad UTF-8 (k) for 'po3' locale"));
}

TEST(PoFile, ALineTooLongEndsTheFileKeepingEarlierEntries) {
  const std::string text =
      "msgid \"early\"\nmsgstr \"kept\"\n\nmsgid \"" + std::string(262145, 'x') + "\"\n";
  ChildRun run = runInChild([&] {
    rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
    // Unlike a bad line, this fault reaches the caller as an exception. "early" was already stored
    // by then.
    EXPECT_THROW(loc::readPoFile(in, "long.po", "po4"), rdr::StringTooLongException);
    EXPECT_EQ(stored("po4", "early"), "kept");
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(PoFile, AnEntryForAKeyReplacesItsText) {
  loc::Localize::addBuiltIn("po5", "key", "built in");
  loc::Localize::addBuiltIn("po5", "key", "second table");  // the first registration wins
  EXPECT_EQ(stored("po5", "key"), "built in");
  const std::string text = "msgid \"key\"\nmsgstr \"from file\"\n";
  rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
  // Among built-in texts the first registration stays, but an entry read from a file replaces it.
  loc::readPoFile(in, "replace.po", "po5");
  EXPECT_EQ(stored("po5", "key"), "from file");
}

}  // namespace
