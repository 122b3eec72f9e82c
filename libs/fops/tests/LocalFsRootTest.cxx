/*
 * Checks how LocalFsRoot maps paths between their absolute form and the form relative to a shared
 * root, and how it opens, stats and creates things beneath that root. The mapping tests work on
 * text alone and run through tables. The Beneath tests build a real tree full of links and run
 * once with the component walk off and once with it on, so both ways of resolving a path must
 * accept and refuse the same things. The last test covers the choice of a free file name by
 * createUnique.
 */
#include "fops/LocalFsRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ScopedParam.h"
#include "TempTree.h"
#include "fops/Path.h"
#include "plat/Exception.h"

namespace {

using fopstest::TempTree;

struct AbsoluteCase {
  const char* root;
  const char* rel;
  const char* abs;
};
// An empty path gives the root itself, and a root that ends in '/' gets no second one: "/home/u/"
// and "docs" make "/home/u/docs".
const AbsoluteCase kAbsolute[] = {
    {"/home/u", "", "/home/u"},
    {"/home/u", "docs/a.txt", "/home/u/docs/a.txt"},
    {"/home/u/", "docs", "/home/u/docs"},
    {"/", "", "/"},
    {"/", "etc/passwd", "/etc/passwd"},
    {"/home/u", "a//b", "/home/u/a//b"},  // as given: the file system takes doubled '/'
};

TEST(LocalFsRoot, AbsoluteJoinsTheRootAndThePathAsGiven) {
  for (const auto& c : kAbsolute) {
    SCOPED_TRACE(std::string(c.root) + " + " + c.rel);
    fops::LocalFsRoot root(c.root);
    EXPECT_EQ(root.absolute(c.rel), c.abs);
  }
}

struct RelativeCase {
  const char* root;
  const char* abs;
  bool caseSensitive;
  const char* rel;   // null: refused
  const char* text;  // the refusal when strict
};
// A prefix must end at an element boundary: "/home/user/x" begins with the text "/home/u" but is
// not inside it. The root itself is refused, except for "/", where it maps to "". Ignoring case
// affects the comparison and not the result, so "/home/U/Docs" still yields "Docs".
const RelativeCase kRelative[] = {
    {"/home/u", "/home/u/docs/a.txt", true, "docs/a.txt", nullptr},
    {"/home/u", "/tmp/x", true, nullptr, "Path is not absolute or not within root dir"},
    {"/home/u", "/home/u", true, nullptr, "Path is not absolute or not within root dir"},
    {"/home/u", "/home/user/x", true, nullptr, "Path is not absolute or not within root dir"},
    {"/home/u", "docs", true, nullptr, "Path is not absolute or not within root dir"},
    {"/home/u", "/HOME/U/docs", true, nullptr, "Path is not absolute or not within root dir"},
    {"/home/u", "/HOME/U/docs", false, "docs", nullptr},
    {"/home/u", "/home/U/Docs", false, "Docs", nullptr},  // in the case given
    {"/", "/etc/passwd", true, "etc/passwd", nullptr},
    {"/", "/", true, "", nullptr},
};

TEST(LocalFsRoot, RelativeStripsTheRootPrefix) {
  for (const auto& c : kRelative) {
    SCOPED_TRACE(std::string(c.root) + " - " + c.abs + (c.caseSensitive ? "" : " (any case)"));
    zeltest::ScopedParam cs("_FopsCaseSensitive", c.caseSensitive ? "1" : "0");
    ASSERT_TRUE(cs.ok());
    fops::LocalFsRoot root(c.root);
    if (c.rel) {
      EXPECT_EQ(root.relative(c.abs, true), c.rel);
      EXPECT_EQ(root.relative(c.abs, false), c.rel);
      continue;
    }
    try {
      root.relative(c.abs, true);
      ADD_FAILURE() << "accepted";
    } catch (fops::BadPath& e) {
      EXPECT_STREQ(e.message(), c.text);
      EXPECT_STREQ(e.type(), "BadPath");
    }
    // When not strict, a path outside the root gives "". The root "/" gives the same for itself,
    // so "" alone does not tell a caller which of the two happened.
    EXPECT_EQ(root.relative(c.abs, false), "");
  }
}

TEST(LocalFsRoot, RelativeChecksTheElementsItReturns) {
  const struct {
    const char* abs;
    const char* text;
  } cases[] = {
      {"/r//x", "Invalid path: starts with /"},
      {"/r/a/../b", "Invalid path: . or .."},
      {"/r/a/./b", "Invalid path: . or .."},
      {"/r/a/\xff", "Invalid path: bad UTF-8"},
  };
  fops::LocalFsRoot root("/r");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abs);
    // Leniency covers paths outside the root and nothing else: a malformed rest throws either way.
    // For "/r//x" the prefix and one '/' are stripped, which leaves "/x".
    for (bool strict : {true, false}) {
      try {
        root.relative(c.abs, strict);
        ADD_FAILURE() << "accepted";
      } catch (fops::BadPath& e) {
        EXPECT_STREQ(e.message(), c.text);
      }
    }
  }
}

TEST(LocalFsRoot, OnlyTheTextSlashIsTheFileSystemRoot) {
  EXPECT_TRUE(fops::LocalFsRoot("/").isFsRoot());
  // "//" leads to the same directory on Linux, but the test is on the text.
  EXPECT_FALSE(fops::LocalFsRoot("//").isFsRoot());
  EXPECT_FALSE(fops::LocalFsRoot("/home").isFsRoot());
}

TEST(LocalFsRoot, ARelativeRootIsAnAssertion) {
  try {
    fops::LocalFsRoot root("home/u");
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_NE(std::string(e.message()).find("isAbsolutePath(rootDir)"), std::string::npos)
        << e.message();
  }
}

// A shared folder with ways out of it: every one must be refused, however
// it is spelt, while the ways that stay inside work.
class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  // Relative link targets start from the folder holding the link, so share/sub/up leads to the
  // parent of share. chain-out stays inside for two steps, through sub and back to share, before
  // rel-out leaves. magic-out goes through the link that /proc keeps to the process's root. abs-in
  // and file-in are absolute yet land inside, so a leading '/' in a target is not enough to refuse
  // it.
  void SetUp() override {
    fops::LocalFsRoot::setComponentWalk(GetParam());
    t.dir("share");
    t.dir("share/sub");
    t.file("share/sub/inside.txt", "inside");
    t.dir("outside");
    t.file("outside/secret", "secret");
    t.link("../outside", "share/rel-out");
    t.link(t.path("outside"), "share/abs-out");
    t.link(t.path("outside/secret"), "share/file-out");
    t.link("../..", "share/sub/up");
    t.link("sub", "share/rel-in");
    t.link(t.path("share/sub"), "share/abs-in");
    t.link(t.path("share/sub/inside.txt"), "share/file-in");
    t.link("rel-in/../rel-out", "share/chain-out");
    t.link("/proc/self/root" + t.path("outside"), "share/magic-out");
  }
  // The setting is static and would otherwise carry over into later tests in the same process.
  void TearDown() override { fops::LocalFsRoot::setComponentWalk(false); }

  TempTree t;
};

TEST_P(Beneath, WaysOutOfTheRootAreRefused) {
  const char* const ways[] = {
      "../outside/secret",
      "sub/../../outside/secret",
      "rel-out/secret",
      "abs-out/secret",
      "file-out",
      "sub/up/outside/secret",
      "chain-out/secret",
      "magic-out/secret",
      "/etc/passwd",
      "sub/./../../outside/secret",
      "abs-out/missing",  // missing outside: still told as outside
      "rel-out/missing/deeper",
  };
  fops::LocalFsRoot root(t.path("share").c_str());
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    // O_PATH gives no access to contents, but its descriptor can still serve as a starting point
    // for the *at calls, so it must be refused as well. It can't be read, hence the 0 below.
    for (int flags : {O_RDONLY, O_PATH}) {
      try {
        io::OwnedFd fd = root.open(way, flags, true, "fileOpenFd");
        char buf[16] = {};
        ssize_t n = flags == O_PATH ? 0 : ::read(fd.get(), buf, sizeof buf - 1);
        ADD_FAILURE() << "opened, read " << n << " bytes: " << buf;
      } catch (fops::BadPath& e) {
        EXPECT_STREQ(e.type(), "BadPath");
      } catch (plat::Exception& e) {
        // Another error is a failure too: ENOENT for "abs-out/missing" would tell the caller what
        // exists outside the root.
        ADD_FAILURE() << "not refused as a path: " << e.message();
      }
    }
  }
}

TEST_P(Beneath, WaysThatStayInsideAreFollowed) {
  const char* const ways[] = {
      "sub/inside.txt", "sub//inside.txt", "rel-in/inside.txt", "abs-in/inside.txt", "file-in",
  };
  fops::LocalFsRoot root(t.path("share").c_str());
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    io::OwnedFd fd = root.open(way, O_RDONLY, true, "fileOpenFd");
    char buf[16] = {};
    EXPECT_EQ(::read(fd.get(), buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "inside");
  }
}

// The links themselves lie in the share, so looking at them is allowed even where their targets
// are outside.
TEST_P(Beneath, AFinalLinkNotFollowedIsTheLinkItself) {
  fops::LocalFsRoot root(t.path("share").c_str());
  for (const char* way : {"file-out", "abs-out", "rel-in"}) {
    SCOPED_TRACE(way);
    struct stat st;
    root.stat(way, st, false, "stat");
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

TEST_P(Beneath, FailuresNameTheOperationAndTheAbsolutePath) {
  fops::LocalFsRoot root(t.path("share").c_str());
  try {
    root.open("sub/missing", O_RDONLY, true, "fileOpenFd");
    ADD_FAILURE() << "opened";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    EXPECT_EQ(std::string(e.message()),
              "fileOpenFd(" + t.path("share/sub/missing") + "): No such file or directory (2)");
  }
}

// openParent resolves all but the last element, hands that one back in element and returns a
// descriptor for the folder. The two are meant for an *at call such as the fstatat below. An empty
// path has no last element and is refused.
TEST_P(Beneath, ParentsAreOpenedBeneathToo) {
  fops::LocalFsRoot root(t.path("share").c_str());
  std::string element;
  for (const char* way : {"rel-out/secret", "abs-out/secret", "sub/up/x"}) {
    SCOPED_TRACE(way);
    EXPECT_THROW(root.openParent(way, element, "fileRemove"), fops::BadPath);
  }
  io::OwnedFd dir = root.openParent("rel-in/inside.txt", element, "fileRemove");
  EXPECT_EQ(element, "inside.txt");
  struct stat st;
  EXPECT_EQ(fstatat(dir.get(), element.c_str(), &st, 0), 0);
  EXPECT_THROW(root.openParent("", element, "fileRemove"), fops::BadPath);
}

TEST_P(Beneath, MakeDirsCreatesMissingParentsButNotThroughLinksOut) {
  fops::LocalFsRoot root(t.path("share").c_str());
  root.makeDirs("new/deeper/deepest", 0700);
  EXPECT_TRUE(S_ISDIR(t.mode("share/new/deeper/deepest")));
  // This is a parent made on the way, not the folder asked for: it gets the given mode too, less
  // the process mask.
  EXPECT_EQ(t.mode("share/new/deeper") & 07777, mode_t(0700) & ~fops::fileCreationMask());
  root.makeDirs("new/deeper", 0700);  // exists: accepted
  EXPECT_THROW(root.makeDirs("abs-out/made", 0700), fops::BadPath);
  EXPECT_FALSE(t.exists("outside/made"));
}

// Bool() yields false and then true, so the runs are named "openat2" and "walk".
INSTANTIATE_TEST_SUITE_P(OpenAt2AndComponentWalk, Beneath, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

TEST(CreateUnique, TriesTheNameThenNumberedNames) {
  const struct {
    const char* name;
    int taken;  // how many candidates are refused first
    const char* made;
  } cases[] = {
      {"a.txt", 0, "a.txt"},
      {"a.txt", 1, "a(1).txt"},
      {"a.txt", 2, "a(2).txt"},
      {"report.pdf", 99, "report(99).pdf"},
      {"noext", 1, "noext(1)"},
      {".profile", 1, "(1).profile"},
      {"a.b.c", 1, "a.b(1).c"},
      {"a.txt.tmp", 1, "a.txt(1).tmp"},
      {"bad\x01name\x7f", 0, "bad-name-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback returns true once it has made the file. With taken = 2 it refuses a.txt and
    // a(1).txt, and the third call accepts a(2).txt. The number goes before the last dot, which
    // for .profile is at the very start, and control characters become '-'.
    int refused = 0;
    std::string made =
        fops::createUnique(c.name, [&](const char*) { return refused++ >= c.taken; });
    EXPECT_EQ(made, c.made);
  }
  try {
    // A callback that refuses everything must end in an error and not in an endless loop; the row
    // with 99 refusals shows that the limit lies above that.
    fops::createUnique("a.txt", [](const char*) { return false; });
    ADD_FAILURE() << "no refusal";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Too many files with same name");
  }
}

}  // namespace
