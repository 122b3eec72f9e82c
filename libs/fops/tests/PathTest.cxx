// The path forms that requests must have before anything is done locally.

#include <gtest/gtest.h>

#include <string>

#include "fops/Path.h"

namespace {

// Empty expected text: accepted.
struct PathCase {
  const char* path;
  const char* element;   // checkPathElement
  // An empty path is accepted here and stands for the root folder, whereas an item path needs a
  // last element.
  const char* dirPath;   // checkDirPath
  const char* itemPath;  // checkItemPath
};

// UTF-8 is checked before the slashes: "a/\xc3" reports the encoding even as an element. \xc3
// opens a two-byte character, so it is bad at the end of the text or before '/', but good in front
// of \xa9. An empty element, as in "a//b" or "a/", passes as a folder path and fails as an item
// path. Only whole elements "." and ".." are refused, so "..." and "a/..b" pass.
const PathCase kPaths[] = {
    {"", "Invalid path: empty", "", "Invalid path: empty"},
    {"a", "", "", ""},
    {"a/b", "Invalid path: element contains /", "", ""},
    {"a//b", "Invalid path: element contains /", "", "Invalid path: empty"},
    {"a/", "Invalid path: element contains /", "", "Invalid path: empty"},
    {"/etc", "Invalid path: element contains /", "Invalid path: starts with /",
     "Invalid path: starts with /"},
    {"/", "Invalid path: element contains /", "Invalid path: starts with /",
     "Invalid path: starts with /"},
    {".", "Invalid path: . or ..", "Invalid path: . or ..", "Invalid path: . or .."},
    {"..", "Invalid path: . or ..", "Invalid path: . or ..", "Invalid path: . or .."},
    {"a/../b", "Invalid path: element contains /", "Invalid path: . or ..",
     "Invalid path: . or .."},
    {"a/./b", "Invalid path: element contains /", "Invalid path: . or ..", "Invalid path: . or .."},
    {"...", "", "", ""},
    {".hidden", "", "", ""},
    {"a/..b", "Invalid path: element contains /", "", ""},
    {"caf\xc3\xa9", "", "", ""},
    {"bad\xff", "Invalid path: bad UTF-8", "Invalid path: bad UTF-8", "Invalid path: bad UTF-8"},
    {"a/\xc3", "Invalid path: bad UTF-8", "Invalid path: bad UTF-8", "Invalid path: bad UTF-8"},
    {"\xc3/a", "Invalid path: bad UTF-8", "Invalid path: bad UTF-8", "Invalid path: bad UTF-8"},
};

// Returns the text of the refusal, or "" when the check accepts the path. An exception of another
// type is not caught and fails the test.
std::string refusal(void (*check)(const char*), const char* path) {
  try {
    check(path);
  } catch (fops::BadPath& e) {
    EXPECT_STREQ(e.type(), "BadPath");
    return e.message();
  }
  return "";
}

TEST(Path, EachFormRefusesWithItsText) {
  for (const auto& c : kPaths) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(refusal(fops::checkPathElement, c.path), c.element);
    EXPECT_EQ(refusal(fops::checkDirPath, c.path), c.dirPath);
    EXPECT_EQ(refusal(fops::checkItemPath, c.path), c.itemPath);
  }
}

// Null is treated like "", so it passes only where an empty path does.
TEST(Path, AbsentTextsAreEmpty) {
  EXPECT_EQ(refusal(fops::checkPathElement, nullptr), "Invalid path: empty");
  EXPECT_EQ(refusal(fops::checkDirPath, nullptr), "");
  EXPECT_EQ(refusal(fops::checkItemPath, nullptr), "Invalid path: empty");
}

TEST(Path, JoinAddsOneSeparatorUnlessTheDirIsEmpty) {
  struct {
    const char* dir;
    const char* element;
    const char* joined;
  } kJoins[] = {
      {"", "a", "a"},
      {nullptr, "a", "a"},
      {"d", "a", "d/a"},
      {"d/e", "a.txt", "d/e/a.txt"},
  };
  for (const auto& c : kJoins) {
    SCOPED_TRACE(c.joined);
    EXPECT_STREQ(fops::joinPath(c.dir, c.element).str(), c.joined);
  }
}

// These are raised as exceptions that a caller can catch, and do not end the process. A null
// element is refused, although a null folder is accepted above.
TEST(Path, JoinRefusesAbsolutePartsAsFailuresNotAborts) {
  EXPECT_THROW(fops::joinPath("d", "/a"), plat::AssertionFail);
  EXPECT_THROW(fops::joinPath("/d", "a"), plat::AssertionFail);
  EXPECT_THROW(fops::joinPath("d", nullptr), plat::AssertionFail);
}

}  // namespace
