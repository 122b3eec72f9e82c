/*
 * Checks the entries, listings and sizes that fops derives from real files, and the way it finds
 * the user's folders. The tests lay out trees with known modes, links, FIFOs and unreadable
 * folders, then compare flags, sizes and messages. One rule runs through them: a failure of the
 * path asked for is thrown, while one met further down is logged and the rest still counts, which
 * is why several tests capture the log. The UserDirs tests point HOME at a temporary tree, so the
 * real home folder plays no part.
 */
#include "fops/Metadata.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "Skip.h"
#include "TempTree.h"
#include "fops/Path.h"
#include "fops/UserDirs.h"

namespace {

using fopstest::TempTree;

std::vector<std::string> names(const fops::DirEntries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.name.str());
  return out;
}

// Directory reading promises no order, so listings are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The result points into entries and is valid only as long as that container is alive and
// unchanged; null means no such name.
const fops::DirEntry* find(const fops::DirEntries& entries, const char* name) {
  for (const auto& e : entries)
    if (std::string(e.name.str()) == name) return &e;
  return nullptr;
}

// Sets the access time along with the modification time. ASSERT_EQ returns from this helper alone,
// so after a failure here the calling test goes on.
void setMtime(const std::string& path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

// What an entry shows of each kind of file.
struct EntryCase {
  const char* rel;
  // As the rows show, 0x1 marks a directory, 0x2 a name with a leading dot, 0x4 a file or folder
  // without write permission and 0x8 a folder that has subfolders.
  uint32_t flags;
  // The whole st_mode, type bits included: 0x81a4 is octal 0100644, a regular file, and 0x416d is
  // 040555, a directory.
  int unixMode;  // -1: not checked
};

TEST(Metadata, EntriesCarryTypeHiddenReadOnlySubdirsAndMode) {
  TempTree t;
  t.file(".profile", "x", 0444);
  t.file("plain", "hello", 0644);
  t.dir("onlyfiles");
  t.file("onlyfiles/f", "");
  t.dir("withsub");
  t.dir("withsub/sub");
  t.dir("withlinktodir");
  t.link("../withsub", "withlinktodir/l");
  t.dir("withbrokenlink");
  t.link("missing", "withbrokenlink/l");
  t.dir("empty", 0555);
  t.dir(".hiddendir", 0700);
  // The read-only rows must hold for root as well, for whom access(2) would report a 0444 file as
  // writable.
  const EntryCase cases[] = {
      {".profile", 0x2 | 0x4, 0x8124},
      {"plain", 0, 0x81a4},
      {"onlyfiles", 0x1, -1},
      {"withsub", 0x1 | 0x8, -1},
      {"withlinktodir", 0x1 | 0x8, -1},  // a link to a directory counts
      {"withbrokenlink", 0x1, -1},
      {"empty", 0x1 | 0x4, 0x416d},
      {".hiddendir", 0x1 | 0x2, 0x41c0},
  };
  fops::LocalFsRoot root(t.base().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    fops::DirEntry e = fops::entryFor(root, c.rel, nullptr);
    EXPECT_EQ(std::string(e.name.str()), c.rel);
    EXPECT_EQ(e.flags, c.flags);
    if (c.unixMode >= 0) {
      EXPECT_EQ(e.unixMode(), c.unixMode);
    }
    // The mode travels as a single attribute of two bytes, enough for the 16 bits of type and
    // permissions.
    ASSERT_EQ(e.osAttrs.size(), 1u);
    EXPECT_EQ(e.osAttrs[0].name, "UNIX");
    EXPECT_EQ(e.osAttrs[0].value.size(), 2u);
    // The absolute form gives the same.
    fops::DirEntry same = fops::entryFor(t.path(c.rel).c_str(), nullptr);
    EXPECT_EQ(same.flags, e.flags);
  }
  EXPECT_EQ(fops::entryFor(root, "plain", nullptr).size, 5u);
}

TEST(Metadata, UnreadableDirectoryIsFlaggedForAnOrdinaryUser) {
  TempTree t;
  // Mode 0300 lets the owner enter the folder and create things in it but not list it. The
  // subfolder below therefore can't be discovered, and the entry gets 0x10 without 0x8.
  t.dir("locked", 0300);
  t.dir("locked/sub");
  t.file("counted", "1234");
  t.file("locked/sub/hidden", "12345678");
  t.chownAll(65534, 65534);
  // Root could list the folder regardless of its mode, so the checks need an ordinary user who
  // owns the tree.
  if (!fopstest::runAsNobody([&] {
        fops::LocalFsRoot root(t.base().c_str());
        fops::DirEntry e = fops::entryFor(root, "locked", nullptr);
        EXPECT_EQ(e.flags, 0x1u | 0x10u);
        // Below the top, what can't be read counts 0 and is logged.
        plattest::LogCapture log({"getDirEntry"});
        // The 4 bytes of counted are all that is reached; the 8 bytes under locked are left out
        // and the call still succeeds.
        EXPECT_EQ(fops::totalSize(root, ""), 4u);
        EXPECT_TRUE(log.contains("Error getting size of " + t.path("locked") + ": ")) << log.all();
      }))
    ZEL_SKIP_MISSING() << "needs root to run as uid 65534";
}

TEST(Metadata, TimesAreHundredsOfNanosecondsSince1601) {
  // 1601 lies 11644473600 seconds before 1970, and a second has 10000000 units, so Unix time 0
  // becomes 116444736000000000 and 1 adds 10000000. INT64_MAX / 1000 seconds times 10000000 no
  // longer fits in 64 bits, so the result stops at the limit. Times before 1601 are negative
  // values held in an unsigned field.
  const struct {
    int64_t unix;
    uint64_t entry;
  } cases[] = {
      {0, 116444736000000000ull},
      {1, 116444736010000000ull},
      {-11644473600, 0},
      {INT64_MAX / 1000, uint64_t(INT64_MAX)},  // saturated
      {INT64_MIN / 1000, uint64_t(INT64_MIN)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    EXPECT_EQ(fops::entryTime(c.unix), c.entry);
  }
  TempTree t;
  t.file("old", "");
  setMtime(t.path("old"), 0);
  fops::DirEntry e = fops::entryFor(t.path("old").c_str(), nullptr);
  EXPECT_EQ(e.modifyTime, 116444736000000000ull);
  EXPECT_EQ(e.accessTime, 116444736000000000ull);
  // The change time is set by the kernel and can't be chosen, so the check is just that it is in
  // whole seconds.
  EXPECT_EQ(e.changeTime % 10000000, 0u);
}

TEST(Metadata, EntryForRefusesSpecialFilesBadNamesAndMissingPaths) {
  TempTree t;
  t.fifo("pipe");
  fops::LocalFsRoot root(t.base().c_str());
  try {
    fops::entryFor(root, "pipe", nullptr);
    ADD_FAILURE() << "accepted a FIFO";
  } catch (fops::SpecialFileException& e) {
    EXPECT_EQ(std::string(e.message()), t.path("pipe") + " is a special file");
  }
  try {
    fops::entryFor(root, "missing", nullptr);
    ADD_FAILURE() << "accepted a missing path";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.message()),
              "stat(" + t.path("missing") + "): No such file or directory (2)");
  }
  // The third argument replaces the name taken from the path. It is checked like any path element,
  // so ".." is refused although the path itself is good.
  EXPECT_THROW(fops::entryFor(root, "", ".."), fops::BadPath);
  EXPECT_EQ(std::string(fops::entryFor(root, "", "host").name.str()), "host");
  EXPECT_THROW(fops::entryFor("relative", nullptr), plat::Exception);
}

TEST(Metadata, ListingKeepsWhatWasAskedForAndDropsWhatFails) {
  TempTree t;
  t.dir("d");
  t.file("d/a", "1");
  t.dir("d/sub");
  t.link("sub", "d/linkdir");
  t.link("a", "d/linkfile");
  t.link("missing", "d/broken");
  t.link(t.path("outside"), "d/out");
  t.dir("outside");
  t.fifo("d/pipe");
  t.file("d/bad\xff", "");
  // The root is d itself, which puts the sibling folder "outside" beyond it and makes d/out a link
  // that leaves.
  fops::LocalFsRoot root(t.path("d").c_str());
  const struct {
    bool dirs, files;
    std::vector<std::string> names;
  } cases[] = {
      {true, true, {"a", "linkdir", "linkfile", "sub"}},
      {true, false, {"linkdir", "sub"}},
      {false, true, {"a", "linkfile"}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dirs) + std::to_string(c.files));
    // Made anew for each case, so messages from an earlier listing can't satisfy the checks.
    plattest::LogCapture log({"getDirEntry"});
    fops::DirEntries entries = fops::list(root, "", c.dirs, c.files);
    EXPECT_EQ(sorted(names(entries)), c.names);
    // A FIFO is left out without a message, unlike the entries that fail below.
    EXPECT_FALSE(log.contains("pipe")) << log.all();
    if (c.files) {
      // The log makes the name valid UTF-8 on its way out.
      EXPECT_TRUE(log.contains("Error for '" + t.path("d/bad"))) << log.all();
      EXPECT_TRUE(log.contains("': [BadPath] Invalid path: bad UTF-8")) << log.all();
      EXPECT_TRUE(log.contains("Error for '" + t.path("d/broken") + "'")) << log.all();
      // A link out of the root is as good as broken: listed as a file
      // that fails.
      EXPECT_TRUE(log.contains("Error for '" + t.path("d/out") + "': [BadPath]")) << log.all();
    }
  }
  fops::DirEntries all = fops::list(root, "", true, true);
  ASSERT_NE(find(all, "linkdir"), nullptr);
  // A link is listed as what it leads to: linkdir is a directory, and 0x8 is absent because sub is
  // empty.
  EXPECT_EQ(find(all, "linkdir")->flags, 0x1u);
  EXPECT_EQ(find(all, "linkfile")->size, 1u);
}

TEST(Metadata, ListingFailuresOfTheDirectoryItselfAreRaised) {
  TempTree t;
  t.file("f", "");
  fops::LocalFsRoot root(t.base().c_str());
  const struct {
    const char* rel;
    int err;
  } cases[] = {{"missing", ENOENT}, {"f", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    try {
      fops::list(root, c.rel, true, true);
      ADD_FAILURE() << "listed";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.errorNumber(), c.err);
      // rfind with position 0 can match only at the start, so this checks the prefix and leaves
      // the error text after it open.
      EXPECT_EQ(std::string(e.message()).rfind("opendir(" + t.path(c.rel) + ")", 0), 0u)
          << e.message();
    }
  }
}

TEST(Metadata, TotalSizeCountsEveryFileBelowOnce) {
  TempTree t;
  t.dir("top");
  t.file("top/a", "12345");
  t.dir("top/sub");
  t.file("top/sub/b", "123");
  t.dir("top/sub/deeper");
  t.file("top/sub/deeper/c", "1");
  fops::LocalFsRoot root(t.base().c_str());
  // 5 bytes in a, 3 in b and 1 in c.
  EXPECT_EQ(fops::totalSize(root, "top"), 9u);
  // A link back to itself: counted once, not once per level.
  t.link(".", "top/self");
  ASSERT_EQ(fops::totalSize(root, "top"), 9u);
  // Links back up the tree and a second road into it: each directory
  // counts once, and the walk ends.
  t.link("..", "top/sub/up");
  t.link("sub", "top/again");
  t.link("a", "top/alink");  // a file behind a link counts as a file
  plattest::LogCapture log({"getDirEntry"});
  // The folders still add up to 9, and alink adds the 5 bytes of a once more: only directories are
  // kept from counting twice, not files.
  EXPECT_EQ(fops::totalSize(root, "top"), 14u);
  // Skipping a directory already visited is normal and must not be logged as an error.
  EXPECT_FALSE(log.contains("Error getting size")) << log.all();
}

TEST(Metadata, TotalSizeLogsWhatItCannotCount) {
  TempTree t;
  t.dir("top");
  t.file("top/a", "12345");
  t.link("missing", "top/broken");
  t.link(t.path("outside"), "top/out");
  t.dir("outside");
  t.file("outside/big", std::string(1000, 'x'));
  fops::LocalFsRoot root(t.path("top").c_str());
  plattest::LogCapture log({"getDirEntry"});
  // Only a counts. Following the link to outside would give 1005.
  EXPECT_EQ(fops::totalSize(root, ""), 5u);
  EXPECT_TRUE(log.contains("Error getting size of " + t.path("top/broken") + ": ")) << log.all();
  EXPECT_TRUE(log.contains("Error getting size of " + t.path("top/out") + ": [BadPath]"))
      << log.all();
  // The path asked for has no usable total, so this is thrown instead of logged.
  EXPECT_THROW(fops::totalSize(root, "missing"), plat::SystemException);
}

TEST(Metadata, SortedListingsPutFoldersFirstAndNumbersInOrder) {
  auto entry = [](const char* name, bool dir) {
    fops::DirEntry e;
    e.name = plat::String(name);
    if (dir) e.flags = fops::DirEntry::kDirectory;
    return e;
  };
  fops::DirEntries entries = {entry("file10", false), entry("b", true),     entry("file2", false),
                              entry("a10", true),     entry("a9", true),    entry("file1", false),
                              entry("zeta", false),   entry("alpha", false)};
  fops::sortEntries(entries);
  // Digits compare as numbers: a9 comes before a10, although '1' sorts before '9' as text. Folder
  // b precedes file alpha because the kind is compared before the name.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"a9", "a10", "b", "alpha", "file1", "file2",
                                                      "file10", "zeta"}));
}

// The user's folders, each from its own temporary HOME.
struct UserDirCase {
  const char* label;
  std::vector<const char*> dirs;  // made below HOME
  const char* userDirs;           // contents of .config/user-dirs.dirs, or null
  const char* desktop;            // expected, relative to HOME ("" = HOME)
  const char* documents;
  const char* downloads;
};

TEST(UserDirs, DesktopAndTheOthersFallBackInOrder) {
  // A folder named in user-dirs.dirs wins if it exists, then the usual name below HOME. After that
  // downloads falls back to documents, documents to desktop and desktop to HOME. In the
  // "user-dirs" row, downloads is thus Docs and not Bureau, and the existing Desktop is passed
  // over.
  const UserDirCase cases[] = {
      {"nothing", {}, nullptr, "", "", ""},
      {"Desktop folder", {"Desktop"}, nullptr, "Desktop", "Desktop", "Desktop"},
      {"all folders",
       {"Desktop", "Documents", "Downloads"},
       nullptr,
       "Desktop",
       "Documents",
       "Downloads"},
      {"user-dirs",
       {"Bureau", "Desktop", "Docs"},
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
       "XDG_DOCUMENTS_DIR=\"${HOME}/Docs\"\n",
       "Bureau",
       "Docs",
       "Docs"},
      {"user-dirs naming a missing folder",
       {"Desktop"},
       "XDG_DESKTOP_DIR=\"$HOME/Gone\"\n",
       "Desktop",
       "Desktop",
       "Desktop"},
      {"a later line that fits",
       {"Second"},
       "XDG_DESKTOP_DIR=\"$HOME/Gone\"\nXDG_DESKTOP_DIR='$HOME/Second'\n",
       "Second",  // unquoted first, then expanded
       "Second",
       "Second"},
      {"unknown variable",
       {"Desktop"},
       "XDG_DESKTOP_DIR=\"$NO_SUCH_VARIABLE_X/x\"\n",
       "Desktop",
       "Desktop",
       "Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree home;
    for (const char* d : c.dirs)
      home.dir(d);
    if (c.userDirs) {
      home.dir(".config");
      home.file(".config/user-dirs.dirs", c.userDirs);
    }
    // Must be set before the lookups below. It is declared after home, so the old value is back
    // before the temporary tree goes.
    zeltest::ScopedEnv env("HOME", home.base().c_str());
    // Cuts HOME and the following '/' from a result; HOME itself becomes "".
    auto rel = [&](const std::string& p) {
      return p == home.base() ? std::string() : p.substr(home.base().size() + 1);
    };
    EXPECT_EQ(fops::homeDir(), home.base());
    EXPECT_EQ(rel(fops::desktopDir()), c.desktop);
    EXPECT_EQ(rel(fops::documentsDir()), c.documents);
    EXPECT_EQ(rel(fops::downloadsDir()), c.downloads);
    EXPECT_EQ(rel(fops::videosDir()), c.documents);  // no Videos folder made
  }
}

TEST(UserDirs, AMissingHomeIsReported) {
  // Unset, empty and naming a missing folder must all fail alike; the last fallback is HOME, so
  // the other lookups can't succeed without it.
  for (const char* home : {(const char*)nullptr, "", "/nonexistent/home"}) {
    SCOPED_TRACE(home ? home : "(unset)");
    zeltest::ScopedEnv env("HOME", home);
    for (auto fn : {&fops::homeDir, &fops::desktopDir, &fops::videosDir}) {
      try {
        fn();
        ADD_FAILURE() << "found a folder";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.message(), "HOME dir not found");
      }
    }
  }
  TempTree home;
  zeltest::ScopedEnv env("HOME", home.base().c_str());
  try {
    // Unlike desktopDir(), which would return HOME here, homeSubdir() has no fallback and throws.
    fops::homeSubdir("Desktop");
    ADD_FAILURE() << "found a folder";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Subdir of HOME not found");
  }
}

}  // namespace
