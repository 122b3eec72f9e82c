/*
 * Runs the file and path helpers against real files in temporary folders. Functions that work on
 * the path text alone are checked with tables of input and result; those that touch the file
 * system are checked by reading back modes, owners, times or contents. Failures come in two forms:
 * the throwing functions raise a SystemException that names the operation and its path, and the
 * NoThrow forms report through their result. Modes are set with chmod after a file or folder is
 * made, because the umask may take bits away at creation. Tests that hand files to another user
 * need root and are skipped without it.
 */
#include "plat/FileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "FileTestDir.h"
#include "Skip.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "plat/Time.h"

namespace {

// Shows a null string as "<null>", so it can't pass for an empty one; building a std::string from
// a null pointer is undefined.
std::string str(const plat::String& s) {
  return s.isNull() ? "<null>" : s.get();
}

struct NormaliseCase {
  const char* in;
  const char* out;
};
// The names need not exist. A ".." removes the part before it, stays in front of a relative path
// when nothing is left to remove, and is dropped at the root. In "a/../../b" the first ".."
// cancels "a" and the second stays, giving "../b". A path that ends up empty becomes ".".
const NormaliseCase kNormalise[] = {
    {"a//b/./c/", "a/b/c"},
    {"/../a", "/a"},
    {"./", "."},
    {"a/..", "."},
    {"../../a", "../../a"},
    {"", "."},
    {"/", "/"},
    {"//", "/"},
    {"/a/b/../../..", "/"},
    {"a/../../b", "../b"},
    {"/a/./b/", "/a/b"},
    {"a/b/..", "a"},
};

TEST(FileOps, NormalisePath) {
  for (const auto& c : kNormalise) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(str(plat::normalisePath(c.in)), c.out);
  }
}

struct DirBaseCase {
  const char* path;
  const char* dir;
  const char* base;
};
// A trailing slash is ignored, so "/usr/lib/" ends in "lib". The root is its own folder and its
// own name. For "." and ".." the folder is one level further up, and the name is "." in both
// cases.
const DirBaseCase kDirBase[] = {
    {"/usr/lib/", "/usr", "lib"},
    {"a/b", "a", "b"},
    {"a", ".", "a"},
    {"/a", "/", "a"},
    {"/", "/", "/"},
    {".", "..", "."},
    {"..", "../..", "."},
};

TEST(FileOps, DirAndBaseName) {
  for (const auto& c : kDirBase) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(str(plat::pathDirName(c.path)), c.dir);
    EXPECT_EQ(str(plat::pathBaseName(c.path)), c.base);
  }
}

struct SuffixCase {
  const char* path;
  const char* suffix;
  const char* base;
};
// Case is ignored, so ".txt" removes ".TXT". A suffix as long as the name is left in place, as it
// would leave an empty name.
const SuffixCase kSuffixes[] = {
    {"/x/Report.TXT", ".txt", "Report"},
    {"/x/Report.TXT", "Report.TXT", "Report.TXT"},  // the name must be longer
    {"/x/Report.TXT", ".doc", "Report.TXT"},
};

TEST(FileOps, BaseNameDropsSuffix) {
  for (const auto& c : kSuffixes) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(str(plat::pathBaseName(c.path, c.suffix)), c.base);
  }
}

TEST(FileOps, ExistsBelowRegularFileIsFalse) {
  FileTestDir dir;
  std::string file = dir.write("f", "x");
  EXPECT_TRUE(plat::fileExists(file.c_str()));
  // A path below a regular file fails with ENOTDIR, not ENOENT; both must mean "does not exist"
  // and not raise.
  EXPECT_FALSE(plat::fileExists((file + "/below").c_str()));  // ENOTDIR
  EXPECT_FALSE(plat::fileExists((dir / "missing").c_str()));
  EXPECT_FALSE(plat::isDirectory(file.c_str()));
  EXPECT_TRUE(plat::isDirectory(dir.path().c_str()));
}

TEST(FileOps, SizeAndTimes) {
  FileTestDir dir;
  std::string file = dir.write("f", "hello");
  EXPECT_EQ(plat::fileGetSize(file.c_str()), 5);
  int64_t t = plat::makeTime(2010, 5, 6, 7, 8, 9);
  plat::fileSetTime(file.c_str(), t);
  EXPECT_EQ(plat::fileGetTime(file.c_str()), t);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The one time given is written as access time as well as modification time.
  EXPECT_EQ(plat::timeFromUnix(st.st_atime), t);
  try {
    plat::fileGetSize((dir / "missing").c_str());
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    // rfind with position 0 tests only the start of the message, so the system's own text after
    // the colon is left open. The "/" of the folder helper binds tighter than "+", so the path is
    // joined first.
    EXPECT_EQ(std::string(e.message()).rfind("fileGetSize(" + dir / "missing" + "): ", 0), 0u);
  }
}

TEST(FileOps, MkDirsCreatesParentsOnce) {
  FileTestDir dir;
  std::string c = dir / "a/b/c";
  // One parent exists already, so the call below has to accept "a" and make only "b" and "c".
  ASSERT_TRUE(plat::mkDir((dir / "a").c_str(), false));
  EXPECT_TRUE(plat::mkDirs(c.c_str(), true));
  EXPECT_TRUE(plat::isDirectory(c.c_str()));
  // False means the folder was there already; it is no error.
  EXPECT_FALSE(plat::mkDirs(c.c_str(), true));
}

TEST(FileOps, MkDirOfRegularFileRaisesEexist) {
  FileTestDir dir;
  std::string file = dir.write("f", "");
  try {
    plat::mkDir(file.c_str(), false);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    // An existing folder gives false, but something else under that name raises, since the caller
    // would go on without a folder.
    EXPECT_EQ(e.errorNumber(), EEXIST);
    EXPECT_EQ(std::string(e.message()).rfind("mkDir(" + file + "): ", 0), 0u);
  }
}

TEST(FileOps, MkDirMakesExistingPrivateOnlyWhenAsked) {
  FileTestDir dir;
  std::string d = dir / "d";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  chmod(d.c_str(), 0755);
  // The second argument asks for a private folder, but an existing one is tightened only if the
  // third is true as well. Here 0755 stays; two lines on it becomes 0700.
  EXPECT_FALSE(plat::mkDir(d.c_str(), true, false));
  EXPECT_EQ(fileMode(d), 0755);
  EXPECT_FALSE(plat::mkDir(d.c_str(), true, true));
  EXPECT_EQ(fileMode(d), 0700);
}

struct MatchParentCase {
  int parentMode;
  bool ownerOnly;
  int childMode;
};
// The child takes the parent's mode without write access for group and others: 0777 becomes 0755.
// The set-group-id bit is kept, 02775 to 02755. With ownerOnly, group and others get nothing, 0751
// to 0700.
const MatchParentCase kMatchParent[] = {
    {0751, false, 0751},
    {0777, false, 0755},
    {0751, true, 0700},
    {02775, false, 02755},
};

TEST(FileOps, MkDirMatchParentCopiesMode) {
  for (const auto& c : kMatchParent) {
    // The trace prints the mode in decimal: 0751 shows as 489.
    SCOPED_TRACE(c.parentMode);
    FileTestDir dir;
    std::string parent = dir / "p";
    ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
    chmod(parent.c_str(), c.parentMode);
    std::string child = parent + "/c";
    EXPECT_TRUE(plat::mkDirMatchParent(child.c_str(), c.ownerOnly));
    EXPECT_EQ(fileMode(child), c.childMode);
    EXPECT_FALSE(plat::mkDirMatchParent(child.c_str(), c.ownerOnly));
  }
}

TEST(FileOps, RmDirRecursiveRemovesLinksNotTargets) {
  FileTestDir dir;
  std::string keep = dir / "keep";
  ASSERT_EQ(mkdir(keep.c_str(), 0700), 0);
  dir.write("keep/precious", "x");
  std::string tree = dir / "tree";
  plat::mkDirs((tree + "/sub/deeper").c_str(), false);
  dir.write("tree/sub/file", "y");
  // A link inside the tree to a folder outside it. Following it while deleting would destroy
  // "precious".
  ASSERT_EQ(symlink(keep.c_str(), (tree + "/sub/link").c_str()), 0);
  // The link itself goes with the tree, and the folder it leads to must keep its file.
  EXPECT_TRUE(plat::rmDirRecursive(tree.c_str(), true));
  EXPECT_FALSE(plat::pathExists(tree.c_str()));
  EXPECT_EQ(readFileText(keep + "/precious"), "x");
  EXPECT_THROW(plat::rmDir(tree.c_str(), false), plat::SystemException);
}

TEST(FileOps, RenameAndRemove) {
  FileTestDir dir;
  std::string a = dir.write("a", "1");
  std::string b = dir / "b";
  plat::fileRename(a.c_str(), b.c_str());
  EXPECT_EQ(readFileText(b), "1");
  // The first rename has moved "a" away, so there is no source any more and both forms fail, one
  // with false and the other with an exception naming both paths.
  EXPECT_FALSE(plat::fileRenameNoThrow(a.c_str(), b.c_str()));
  try {
    plat::fileRename(a.c_str(), b.c_str());
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.message()).rfind("fileRename(" + a + "," + b + "): ", 0), 0u);
  }
  plat::fileRemove(b.c_str());
  EXPECT_FALSE(plat::fileRemoveNoThrow(b.c_str()));
  EXPECT_THROW(plat::fileRemove(b.c_str()), plat::SystemException);
}

TEST(FileOps, OpenFdIsCloseOnExec) {
  FileTestDir dir;
  std::string f = dir.write("f", "x");
  int fd = plat::fileOpenFd(f.c_str(), O_RDONLY);
  // The caller passed only O_RDONLY, so the flag was added by the function. Without it, programs
  // started later would inherit the descriptor.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(plat::fileOpenFdNoThrow((dir / "none").c_str(), O_RDONLY), -1);
  EXPECT_THROW(plat::fileOpenFd((dir / "none").c_str(), O_RDONLY), plat::SystemException);
  // Takes the open flags and the stdio mode separately, and the stream's descriptor gets the same
  // close-on-exec flag.
  FILE* s = plat::fileOpenStdio(f.c_str(), O_RDONLY, "r", 0600);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(fcntl(fileno(s), F_GETFD) & FD_CLOEXEC);
  fclose(s);
}

struct PrivateCase {
  int before;
  int after;
};
// Only the bits of group and others are cleared: 04777 becomes 04700 with set-user-id kept, and
// 0070 becomes 0000, because the owner gains nothing.
const PrivateCase kPrivate[] = {
    {0644, 0600},
    {0600, 0600},
    {04777, 04700},
    {0070, 0000},
};

TEST(FileOps, MakePrivateStripsGroupAndOther) {
  FileTestDir dir;
  for (const auto& c : kPrivate) {
    SCOPED_TRACE(c.before);
    std::string f = dir.write("f", "x", c.before);
    chmod(f.c_str(), c.before);
    plat::fileMakePrivate(f.c_str());
    EXPECT_EQ(fileMode(f), c.after);
    // Puts the mode back, so that the descriptor form starts from the same state as the path form.
    chmod(f.c_str(), c.before);
    int fd = open(f.c_str(), O_RDONLY);
    plat::fileMakePrivateFd(fd);
    close(fd);
    EXPECT_EQ(fileMode(f), c.after);
  }
}

TEST(FileOps, MakePrivateTakesOwnership) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to give a file away";
  FileTestDir dir;
  std::string f = dir.write("f", "x", 0640);
  // Gives the file to an unrelated user and group, so that both can be told apart from those of
  // the test.
  ASSERT_EQ(chown(f.c_str(), 12345, 12345), 0);
  plat::fileMakePrivate(f.c_str());
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // The mode alone would not do: an owner can change it back at will, so the file has to belong to
  // the caller.
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_gid, 12345u);  // the group is left alone
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(FileOps, CopyPermsAndSameFile) {
  FileTestDir dir;
  std::string from = dir.write("from", "", 0640);
  std::string to = dir.write("to", "", 0600);
  int fd = open(to.c_str(), O_RDWR);
  EXPECT_TRUE(plat::fileCopyPerms(from.c_str(), fd));
  EXPECT_EQ(fileMode(to), 0640);
  // A missing source gives false and no exception.
  EXPECT_FALSE(plat::fileCopyPerms((dir / "none").c_str(), fd));
  EXPECT_TRUE(plat::fileIsSameAsFd(fd, to.c_str()));
  EXPECT_FALSE(plat::fileIsSameAsFd(fd, from.c_str()));
  // A path that can't be looked up counts as a different file.
  EXPECT_FALSE(plat::fileIsSameAsFd(fd, (dir / "none").c_str()));
  close(fd);
}

TEST(FileOps, MakeSticky) {
  FileTestDir dir;
  plat::fileMakeSticky(dir.path().c_str());
  // The temporary folder starts as 0700; the sticky bit is added and the other bits stay.
  EXPECT_EQ(fileMode(dir.path()), 01700);
  EXPECT_THROW(plat::fileMakeSticky((dir / "none").c_str()), plat::SystemException);
  // A link is refused and its target keeps its mode.
  std::string target = dir.write("target", "", 0600);
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
  try {
    plat::fileMakeSticky((dir / "link").c_str());
    ADD_FAILURE() << "followed the link";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ELOOP) << e.message();
  }
  EXPECT_EQ(fileMode(target), 0600);
  // fchmod refuses a descriptor opened with O_PATH, so this checks that the function has another
  // way to reach the file.
  int fd = open(target.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  plat::fileMakeStickyFd(fd);
  close(fd);
  EXPECT_EQ(fileMode(target), 01600);
}

TEST(FileOps, CheckPathRefusesWritableAndForeignPrefixes) {
  const uid_t root[] = {0};
  const uid_t stranger[] = {54321};
  struct Case {
    // The user ids that may own the path and each folder above it.
    const char* path;
    // Refers to the arrays above without copying them, so they must live as long as the cases.
    std::span<const uid_t> trusted;
    const char* failure;  // null: accepted
  };
  FileTestDir dir;
  std::string inTmp = dir.write("f", "");
  // The path is checked from the root down, and the message names the first part that fails. The
  // temporary file is refused because of /tmp, which everyone can write to. With only the stranger
  // trusted, even "/" fails, since root owns it.
  const Case cases[] = {
      {"/etc/passwd", root, nullptr},
      {"/", root, nullptr},
      {inTmp.c_str(), root, "/tmp: permissions are not restrictive enough"},
      {"/etc/passwd", stranger, "/: permissions are not restrictive enough"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.failure) {
      EXPECT_NO_THROW(plat::fileCheckPath(c.path, c.trusted));
      continue;
    }
    try {
      plat::fileCheckPath(c.path, c.trusted);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.failure);
    }
  }
}

// The folders a link leads through count as much as the path's own.
TEST(FileOps, CheckPathFollowsLinksToTheirFolders) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root, to give a folder to another uid";
  zeltest::TrustedDir dir("zel-checkpath");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  const uid_t root[] = {0};
  const std::string foreign = dir / "foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((foreign + "/bin").c_str(), 0755), 0);
  std::ofstream(foreign + "/bin/prog") << "x";
  ASSERT_EQ(mkdir((dir / "own").c_str(), 0755), 0);
  std::ofstream(dir / "own/prog") << "x";
  // The path used later, "toForeign/prog", doesn't mention "foreign", so only following the link
  // can bring that folder into the check.
  ASSERT_EQ(symlink((foreign + "/bin").c_str(), (dir / "toForeign").c_str()), 0);
  ASSERT_EQ(symlink((dir / "own").c_str(), (dir / "toOwn").c_str()), 0);
  // Only "foreign" changes hands; "bin" and "prog" inside it stay with root. The refusal must
  // therefore come from a folder above the link's target.
  ASSERT_EQ(chown(foreign.c_str(), 54321, 54321), 0);
  EXPECT_NO_THROW(plat::fileCheckPath((dir / "toOwn/prog").c_str(), root));
  try {
    plat::fileCheckPath((dir / "toForeign/prog").c_str(), root);
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    // The message names the folder by its resolved path, so the expected text is resolved as well.
    EXPECT_EQ(std::string(e.message()), std::string(plat::fileRealPath(foreign.c_str()).str()) +
                                            ": permissions are not restrictive enough");
  }
}

TEST(FileOps, CheckTrustedNeedsExistingPath) {
  try {
    // The second argument is used in the message alone, to tell the reader what to create. The
    // call below passes null, as that path exists.
    plat::fileCheckTrusted("/nonexistent/libldap.so", "the LDAP library");
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(),
                 "/nonexistent/libldap.so must be created and point to the LDAP library");
  }
  // The result is the resolved path, with ".." worked out, and not the path that was given.
  EXPECT_EQ(str(plat::fileCheckTrusted("/etc/../etc/passwd", nullptr)), "/etc/passwd");
}

TEST(FileOps, RealPathResolvesLinks) {
  FileTestDir dir;
  std::string real = dir.write("target", "x");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../target", (dir / "sub/rel").c_str()), 0);  // relative to the link
  ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "abs").c_str()), 0);
  plat::String resolvedDir = plat::fileRealPath(dir.path().c_str());
  // The temporary folder may itself lie behind a link, so results are compared with its resolved
  // form.
  std::string base = resolvedDir.get();
  EXPECT_EQ(str(plat::fileRealPath((dir / "sub/rel").c_str())), base + "/target");
  EXPECT_EQ(str(plat::fileRealPath((dir / "abs/rel").c_str())), base + "/target");
  // "abs" leads to "sub", and the parent of "sub" is the temporary folder, where "target" lies.
  EXPECT_EQ(str(plat::fileRealPath((dir / "abs/../target").c_str())), base + "/target");

  struct Failure {
    std::string path;
    int err;
  };
  const Failure failures[] = {
      {dir / "none", ENOENT},
      {dir / "target/x", ENOTDIR},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    try {
      plat::fileRealPath(f.path.c_str());
      ADD_FAILURE() << "resolved";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.errorNumber(), f.err);
      // The message keeps the path as the caller gave it, not the part where resolving stopped.
      EXPECT_EQ(std::string(e.message()).rfind("realpath(" + f.path + "): ", 0), 0u);
    }
  }
}

TEST(FileOps, RealPathOfRelativePathUsesCwd) {
  FileTestDir dir;
  dir.write("here", "");
  // The working folder belongs to the whole process. It is put back before the results are
  // compared, so a failure can't leave later tests in a folder that is about to go.
  plat::String old = plat::getCwd();
  plat::chDir(dir.path().c_str());
  plat::String resolved = plat::fileRealPath("./here");
  plat::chDir(old);
  EXPECT_EQ(str(resolved), str(plat::fileRealPath(dir.path().c_str())) + "/here");
  EXPECT_FALSE(plat::chDirNoThrow((dir / "none").c_str()));
}

TEST(FileOps, RealPathStopsLinkChains) {
  struct Case {
    int links;
    bool resolves;
  };
  // Both sides of the limit: a chain of 20 links still resolves and the 21st makes it fail with
  // ELOOP, the error the system uses for loops too.
  const Case cases[] = {{20, true}, {21, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links);
    FileTestDir dir;
    dir.write("end", "");
    std::string next = "end";
    // Each link points to the one before, l0 to "end", l1 to l0, so resolving the last name passes
    // through all of them.
    for (int i = 0; i < c.links; ++i) {
      std::string name = "l" + std::to_string(i);
      ASSERT_EQ(symlink(next.c_str(), (dir / name).c_str()), 0);
      next = name;
    }
    if (c.resolves) {
      EXPECT_NO_THROW(plat::fileRealPath((dir / next).c_str()));
      continue;
    }
    try {
      plat::fileRealPath((dir / next).c_str());
      ADD_FAILURE() << "resolved";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.errorNumber(), ELOOP);
    }
  }
}

TEST(FileOps, FindInPathTakesFirstExisting) {
  FileTestDir dir;
  mkdir((dir / "a").c_str(), 0700);
  mkdir((dir / "b").c_str(), 0700);
  dir.write("b/tool", "");
  plat::StringList dirs;
  dirs.add((dir / "a").c_str());
  // A null entry is skipped and doesn't end the search.
  dirs.add(nullptr);
  // The trailing slash must not be doubled in the path that is returned.
  dirs.add((dir / "b/").c_str());
  EXPECT_EQ(str(plat::findInPath(dirs, "tool")), dir / "b/tool");
  EXPECT_TRUE(plat::findInPath(dirs, "none").isNull());
}

TEST(FileOps, FindRecursiveSearchesDepthFirst) {
  FileTestDir dir;
  plat::mkDirs((dir / "x/y/z").c_str(), false);
  dir.write("x/y/z/wanted", "");
  EXPECT_EQ(str(plat::fileFindRecursive(dir.path().c_str(), "wanted")), dir / "x/y/z/wanted");
  // Folders match as well as files, so the search may end on "z" itself.
  EXPECT_EQ(str(plat::fileFindRecursive(dir.path().c_str(), "z")), dir / "x/y/z");
  EXPECT_TRUE(plat::fileFindRecursive(dir.path().c_str(), "none").isNull());
  // A start folder that can't be opened gives null, the same as finding nothing.
  EXPECT_TRUE(plat::fileFindRecursive((dir / "none").c_str(), "x").isNull());
}

TEST(FileOps, FindRecursiveSurvivesLinkCycles) {
  FileTestDir dir;
  plat::mkDirs((dir / "a/b").c_str(), false);
  ASSERT_EQ(symlink("..", (dir / "a/b/up").c_str()), 0);                // back to a
  ASSERT_EQ(symlink(dir.path().c_str(), (dir / "a/root").c_str()), 0);  // back to the top
  ASSERT_EQ(symlink("self", (dir / "a/self").c_str()), 0);              // a link to itself
  mkdir((dir / "other").c_str(), 0700);
  // Links to folders are followed, which makes the cycles above dangerous but also lets the search
  // leave its start folder.
  ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "a/b/elsewhere").c_str()), 0);
  dir.write("other/found", "");
  // A search without a match has to visit everything, so it returns only if the cycles are
  // recognised.
  EXPECT_TRUE(plat::fileFindRecursive(dir.path().c_str(), "none").isNull());
  plat::String found = plat::fileFindRecursive((dir / "a").c_str(), "found");
  ASSERT_FALSE(found.isNull());
  EXPECT_EQ(readFileText(found.get()), "");
  // "found" can be reached through "elsewhere" or through "root", depending on the order of the
  // entries, so the full path is not compared.
  EXPECT_NE(std::string(found.get()).find("/found"), std::string::npos);
}

TEST(FileOps, SanitiseFileName) {
  // Slashes, control characters and 0x7F are replaced one for one, while the bytes of UTF-8
  // characters stay. The literal is split because the "d" would be read as part of the hex escape.
  EXPECT_EQ(str(plat::sanitiseFileName("a/b\tc\x7f"
                                       "d\x01",
                                       '_')),
            "a_b_c_d_");
  EXPECT_EQ(str(plat::sanitiseFileName("caf\xc3\xa9", '_')), "caf\xc3\xa9");
}

struct ReservedCase {
  const char* name;
  int length;
};
// The length covers the device name without its extension: "com1.txt" gives 4 and "aux.c.d" gives
// 3, as the name ends at the first dot. Case is ignored. A longer name such as "COM10" or
// "CONSOLE" gives 0, and so does a device name that stands after a dot.
const ReservedCase kReserved[] = {
    {"com1.txt", 4}, {"COM10", 0}, {"nul", 3},  {"CONSOLE", 0}, {"Lpt9.", 4},
    {"aux.c.d", 3},  {"", 0},      {"PRNx", 0}, {"x.con", 0},
};

TEST(FileOps, ReservedDeviceNames) {
  for (const auto& c : kReserved) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::reservedDeviceNameLength(c.name), c.length);
  }
  EXPECT_EQ(plat::reservedDeviceNameLength(nullptr), 0);
}

TEST(FileOps, UniqueNameCountsUp) {
  FileTestDir dir;
  // The plain name is taken when it is free. Otherwise a number is put between the two marks and
  // before the extension, starting at 1, up to the maximum in the last argument.
  EXPECT_EQ(str(plat::fileUniqueName(dir.path().c_str(), "app.log", "(", ")", 99)),
            dir / "app.log");
  dir.write("app.log", "");
  EXPECT_EQ(str(plat::fileUniqueName(dir.path().c_str(), "app.log", "(", ")", 99)),
            dir / "app(1).log");
  dir.write("app(1).log", "");
  EXPECT_EQ(str(plat::fileUniqueName(dir.path().c_str(), "app.log", "(", ")", 99)),
            dir / "app(2).log");
  // A slash in the wanted name is replaced, so the result stays directly in the given folder.
  EXPECT_EQ(str(plat::fileUniqueName(dir.path().c_str(), "a/b", "-", "", 5)), dir / "a-b");
  dir.write("noext", "");
  // Without an extension the number goes at the end.
  EXPECT_EQ(str(plat::fileUniqueName(dir.path().c_str(), "noext", "_", "", 5)), dir / "noext_1");
}

TEST(FileOps, UniqueNameGivesUp) {
  FileTestDir dir;
  dir.write("x.txt", "");
  dir.write("x1.txt", "");
  // With 1, both x.txt and x1.txt are taken and the search ends there. With 0 or -1 no number may
  // be tried at all, and the taken plain name is enough to fail.
  const int maxima[] = {1, 0, -1};
  for (int maximum : maxima) {
    SCOPED_TRACE(maximum);
    try {
      plat::fileUniqueName(dir.path().c_str(), "x.txt", "", "", maximum);
      ADD_FAILURE() << "found a name";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Too many files with same name");
    }
  }
}

TEST(FileOps, PathPredicates) {
  EXPECT_TRUE(plat::isAbsolutePath("/x"));
  EXPECT_FALSE(plat::isAbsolutePath("x"));
  EXPECT_FALSE(plat::isAbsolutePath(nullptr));
  // Only "/" itself counts as the root; any other path, "." included, gives true.
  EXPECT_FALSE(plat::isNotRootPath("/"));
  EXPECT_TRUE(plat::isNotRootPath("/a"));
  EXPECT_TRUE(plat::isNotRootPath("."));
  EXPECT_FALSE(plat::isTerminal(-1));
}

}  // namespace
