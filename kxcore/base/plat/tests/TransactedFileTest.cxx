/*
 * Tests that plat::TransactedFile changes its target only on commit. The constructor opens target
 * + ".tmp", writes go there, and commit renames it over the target; destruction without a commit
 * removes it. Later tests put a link, a leftover file or a directory in the way and check that
 * nothing outside is written and the old contents survive a failure.
 */
#include "plat/TransactedFile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FileTestDir.h"
#include "plat/Exception.h"

namespace {

void writeAll(plat::File& f, const std::string& text) {
  // A failed assertion leaves only this helper, and the calling test goes on. The count covers
  // what stdio accepted, which may still be in its buffer until commit.
  ASSERT_EQ(fwrite(text.data(), 1, text.size(), f.get()), text.size());
}

TEST(TransactedFile, UncommittedLeavesTargetAndNoTemporary) {
  FileTestDir dir;
  std::string target = dir.write("t", "old");
  {
    plat::TransactedFile f(target.c_str(), 0);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(std::string(f.getTempPath()), target + ".tmp");
    writeAll(f, "new");
  }
  EXPECT_EQ(readFileText(target), "old");
  EXPECT_FALSE(plat::pathExists((target + ".tmp").c_str()));
}

TEST(TransactedFile, CommitReplacesKeepingMode) {
  struct Case {
    const char* name;
    int oldMode;  // -1: no target before
    int flags;
    int newMode;
  };
  // kPrivate drops the group and other bits, so 0644 becomes 0600; without it the replacement
  // takes over the old target's mode.
  const Case cases[] = {
      {"keeps the old mode", 0640, 0, 0640},
      {"private strips a shared old mode", 0644, plat::File::kPrivate, 0600},
      {"private new file", -1, plat::File::kPrivate, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileTestDir dir;
    std::string target = dir / "t";
    if (c.oldMode >= 0) dir.write("t", "old", c.oldMode);
    plat::TransactedFile f(target.c_str(), c.flags);
    writeAll(f, "new contents");
    f.commit();
    EXPECT_EQ(f.getTempPath(), nullptr);
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(readFileText(target), "new contents");
    EXPECT_EQ(fileMode(target), c.newMode);
    EXPECT_FALSE(plat::pathExists((target + ".tmp").c_str()));
    f.commit();  // nothing open: nothing happens
    EXPECT_EQ(readFileText(target), "new contents");
  }
}

TEST(TransactedFile, PlantedLinkDoesNotRedirectTheWrite) {
  struct Case {
    const char* name;
    bool victimExists;
  };
  const Case cases[] = {{"link to an existing file", true}, {"dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileTestDir dir;
    std::string target = dir.write("t", "old");
    std::string victim = dir / "victim";
    if (c.victimExists) dir.write("victim", "precious");
    // If the open followed this link, the text would land in the victim, or create it when the
    // link dangles.
    ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
    {
      plat::TransactedFile f(target.c_str(), 0);
      ASSERT_TRUE(f.isOpen());
      writeAll(f, "new");
      f.commit();
    }
    EXPECT_EQ(readFileText(victim), c.victimExists ? "precious" : "<missing>");
    EXPECT_EQ(readFileText(target), "new");
    struct stat st;
    // lstat doesn't follow links, so it would show a target that had become the planted link
    // itself.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

TEST(TransactedFile, StaleTemporaryIsReplaced) {
  FileTestDir dir;
  std::string target = dir.write("t", "old");
  dir.write("t.tmp", "left over from a crash, much longer than the new contents");
  {
    // With kAppend, a leftover that was merely reopened would keep its text in front of "new".
    plat::TransactedFile f(target.c_str(), plat::File::kAppend);
    writeAll(f, "new");
    f.commit();
  }
  EXPECT_EQ(readFileText(target), "new");
}

TEST(TransactedFile, UnremovableTemporaryFailsOpen) {
  FileTestDir dir;
  std::string target = dir.write("t", "old");
  ASSERT_EQ(mkdir((target + ".tmp").c_str(), 0700), 0);  // unlink cannot remove it
  try {
    plat::TransactedFile f(target.c_str(), 0);
    FAIL() << "opened";
  } catch (plat::SystemException& e) {
    // EEXIST shows that the open insists on creating the file and doesn't reuse what is there.
    EXPECT_EQ(e.errorNumber(), EEXIST);
    // rfind from position 0 tests for a prefix; the system's own error text follows it.
    EXPECT_EQ(std::string(e.message()).rfind("Error opening \"" + target + ".tmp\": ", 0), 0u);
  }
  {
    plat::TransactedFile quiet(target.c_str(), plat::File::kNoThrow);
    EXPECT_FALSE(quiet.isOpen());
    // With nothing open, commit neither throws nor touches the target.
    quiet.commit();
  }
  EXPECT_EQ(readFileText(target), "old");
  EXPECT_TRUE(plat::isDirectory((target + ".tmp").c_str()));  // not ours to remove
}

TEST(TransactedFile, FailedRenameLeavesTarget) {
  FileTestDir dir;
  std::string target = dir / "t";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);  // a non-empty directory cannot be replaced
  dir.write("t/inside", "x");
  // Opening succeeds, as the temporary lies beside the directory; only the rename in commit fails.
  plat::TransactedFile f(target.c_str(), 0);
  writeAll(f, "new");
  EXPECT_THROW(f.commit(), plat::SystemException);
  EXPECT_EQ(readFileText(target + "/inside"), "x");
}

}  // namespace
