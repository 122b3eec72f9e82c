/*
 * Runs a LocalFileWriter against a real temporary tree and looks at what lies on disk before
 * commit, after commit and once the writer is gone. The fixture shares the "share" folder through
 * a LocalFsRoot and keeps "outside" beside it as a place that uploads must not reach. A test
 * builds a writer from an entry, feeds it through outStream() and then either commits, which gives
 * the file its final name, or destroys the writer, which drops the temporary file. Refusals come
 * from the constructor, so no data is written in those tests.
 */
#include "fops/LocalFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScopedParam.h"
#include "Skip.h"
#include "TempTree.h"
#include "fops/Path.h"
#include "plat/Time.h"

namespace {

using fopstest::TempTree;

// A negative mode leaves the entry without a Unix mode, to exercise the writer's default.
// Otherwise the regular-file type bits are added, so 0644 is stored as 0100644, the form st_mode
// has.
fops::DirEntry fileEntry(const char* name, int mode = 0644, uint64_t size = 0) {
  fops::DirEntry e;
  e.name = plat::String(name);
  e.size = size;
  if (mode >= 0) e.setUnixMode(0100000 | mode);
  return e;
}

void write(fops::LocalFileWriter& w, const std::string& bytes) {
  w.outStream().writeBytes(bytes.data(), bytes.size());
}

class LocalFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dir("share");
    t.dir("outside");
    root.reset(new fops::LocalFsRoot(t.path("share").c_str()));
  }
  std::unique_ptr<fops::LocalFileWriter> writer(const char* name, int mode = 0644,
                                                const char* dir = "") {
    return std::make_unique<fops::LocalFileWriter>(fileEntry(name, mode), *root, dir);
  }

  TempTree t;
  std::unique_ptr<fops::LocalFsRoot> root;
};

TEST_F(LocalFileWriterTest, DataGoesToATemporaryFileUntilCommit) {
  auto w = writer("a.txt");
  EXPECT_EQ(w->tempPath(), t.path("share/a.txt.tmp"));
  EXPECT_STREQ(w->name(), t.path("share/a.txt").c_str());
  write(*w, "hello ");
  write(*w, "world");
  EXPECT_FALSE(t.exists("share/a.txt"));
  w->commit();
  EXPECT_EQ(t.read("share/a.txt"), "hello world");
  EXPECT_FALSE(t.exists("share/a.txt.tmp"));
  EXPECT_STREQ(w->name(), t.path("share/a.txt").c_str());
  // The destructor removes the file of an upload that was not committed; after a commit it must
  // leave the result alone.
  w.reset();
  EXPECT_EQ(t.read("share/a.txt"), "hello world");
}

TEST_F(LocalFileWriterTest, ExistingNamesAreNeverReplaced) {
  t.file("share/a.txt", "first");
  const char* const expected[] = {"a(1).txt", "a(2).txt", "a(3).txt"};
  // Each round finds one more name taken: the second meets a.txt and a(1).txt and must settle on
  // a(2).txt. The name doubles as the contents, so a mix-up between files would show.
  for (const char* name : expected) {
    SCOPED_TRACE(name);
    auto w = writer("a.txt");
    write(*w, name);
    w->commit();
    EXPECT_STREQ(w->name(), t.path(std::string("share/") + name).c_str());
    EXPECT_EQ(t.read(std::string("share/") + name), name);
  }
  EXPECT_EQ(t.read("share/a.txt"), "first");
}

TEST_F(LocalFileWriterTest, ANameTakenDuringTheUploadIsKept) {
  auto w = writer("a.txt");
  write(*w, "upload");
  // The name was free when the writer was made, so the final name has to be settled at commit. A
  // plain rename(2) would replace this file.
  t.file("share/a.txt", "made meanwhile");
  w->commit();
  EXPECT_EQ(t.read("share/a.txt"), "made meanwhile");
  EXPECT_EQ(t.read("share/a(1).txt"), "upload");
}

TEST_F(LocalFileWriterTest, TakenTemporaryNamesAreSkipped) {
  t.file("share/a.txt.tmp", "someone else's");
  auto w = writer("a.txt");
  EXPECT_EQ(w->tempPath(), t.path("share/a.txt(1).tmp"));
  w.reset();
  EXPECT_EQ(t.read("share/a.txt.tmp"), "someone else's");
}

// A link planted under the temporary name must never be written through,
// whether its target exists or not.
TEST_F(LocalFileWriterTest, APlantedLinkIsNotFollowed) {
  t.file("outside/victim", "precious");
  const struct {
    const char* target;
    const char* check;
  } cases[] = {{"outside/victim", "outside/victim"}, {"outside/created", "outside/created"}};
  for (const auto& c : cases) {
    // The link of the previous round is still there, because the writer stepped past it. The first
    // round has nothing to unlink, so the result is ignored.
    SCOPED_TRACE(c.target);
    ::unlink(t.path("share/a.txt.tmp").c_str());
    t.link(t.path(c.target), "share/a.txt.tmp");
    auto w = writer("a.txt");
    EXPECT_EQ(w->tempPath(), t.path("share/a.txt(1).tmp"));
    write(*w, "upload");
    w->commit();
    EXPECT_EQ(t.read("share/a.txt"), "upload");
    ::unlink(t.path("share/a.txt").c_str());
  }
  EXPECT_EQ(t.read("outside/victim"), "precious");
  // An open with O_CREAT but without O_EXCL would follow the dangling link and create this file.
  EXPECT_FALSE(t.exists("outside/created"));
}

TEST_F(LocalFileWriterTest, AnUnfinishedUploadLeavesNothingBehind) {
  // The constructor creates the temporary file, so it exists even when no bytes arrive.
  for (const char* bytes : {"", "partial data"}) {
    SCOPED_TRACE(bytes);
    auto w = writer("a.txt");
    write(*w, bytes);
    w->outStream().flush();
    EXPECT_TRUE(t.exists("share/a.txt.tmp"));
    w.reset();
    EXPECT_FALSE(t.exists("share/a.txt.tmp"));
    EXPECT_FALSE(t.exists("share/a.txt"));
  }
}

TEST_F(LocalFileWriterTest, PermissionsComeFromTheEntryWithoutSetIdBits) {
  const mode_t mask = fops::fileCreationMask();
  // Mode bits above 0777 are dropped: 06777 loses set-uid and set-gid, 01644 the sticky bit.
  // Without a mode the file gets 0644, or 0444 when the entry is flagged read-only.
  const struct {
    int entryMode;  // -1: no attribute
    bool readOnly;
    mode_t stored;
  } cases[] = {
      {0644, false, 0644},  {0600, false, 0600},  {0755, false, 0755},
      {04755, false, 0755}, {06777, false, 0777}, {01644, false, 0644},
      {0444, false, 0444},  {-1, false, 0644},    {-1, true, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entryMode);
    fops::DirEntry e = fileEntry("m", c.entryMode);
    if (c.readOnly) e.flags |= fops::DirEntry::kReadOnly;
    auto w = std::make_unique<fops::LocalFileWriter>(e, *root, "");
    // Private while incomplete.
    EXPECT_EQ(t.mode("share/m.tmp") & 07777, mode_t(0600));
    write(*w, "x");
    w->commit();
    // The process mask still applies: with a mask of 022, 06777 ends as 0777 & ~022 = 0755. The
    // unlink frees the name, or the next round would commit to m(1).
    EXPECT_EQ(t.mode("share/m") & 07777, c.stored & ~mask);
    ::unlink(t.path("share/m").c_str());
  }
}

TEST_F(LocalFileWriterTest, TimesAreKeptOnlyWhenAskedFor) {
  const int64_t modified = 1000000000, accessed = 1100000000;
  for (bool preserve : {false, true}) {
    for (bool withAccess : {false, true}) {
      SCOPED_TRACE(std::to_string(preserve) + std::to_string(withAccess));
      zeltest::ScopedParam p("_FopsPreserveTimestamps", preserve ? "1" : "0");
      ASSERT_TRUE(p.ok());
      fops::DirEntry e = fileEntry("timed");
      e.modifyTime = uint64_t(plat::timeFromUnix(modified));
      // Zero stands for no access time; the modification time then serves for both.
      e.accessTime = withAccess ? uint64_t(plat::timeFromUnix(accessed)) : 0;
      fops::LocalFileWriter w(e, *root, "");
      write(w, "x");
      time_t before = time(nullptr);
      w.commit();
      struct stat st;
      ASSERT_EQ(stat(t.path("share/timed").c_str(), &st), 0);
      if (preserve) {
        EXPECT_EQ(st.st_mtime, modified);
        EXPECT_EQ(st.st_atime, withAccess ? accessed : modified);
      } else {
        // The data was written before the clock was read, so the stamp may be slightly older; one
        // second of slack covers that.
        EXPECT_GE(st.st_mtime, before - 1);
      }
      ::unlink(t.path("share/timed").c_str());
    }
  }
}

TEST_F(LocalFileWriterTest, ADestinationOutsideTheRootIsRefused) {
  t.link(t.path("outside"), "share/out");
  EXPECT_THROW(writer("a.txt", 0644, "out"), fops::BadPath);
  EXPECT_FALSE(t.exists("outside/a.txt.tmp"));
  try {
    // The folder is opened before a file is created in it, so the error names the folder and not a
    // temporary file.
    writer("a.txt", 0644, "missing");
    ADD_FAILURE() << "made a writer";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.message()),
              "fileOpenFd(" + t.path("share/missing") + "): No such file or directory (2)");
  }
}

TEST_F(LocalFileWriterTest, AFolderTheUserMayNotWriteRefusesTheUpload) {
  t.dir("share/ro", 0555);
  t.chownAll(65534, 65534);
  // Root is not held back by mode bits, so this runs as uid 65534, which owns the tree but has no
  // write bit on ro. A false result means the switch was not possible.
  if (!fopstest::runAsNobody([&] {
        try {
          fops::LocalFileWriter w(fileEntry("a.txt"), *root, "ro");
          ADD_FAILURE() << "made a writer";
        } catch (plat::SystemException& e) {
          EXPECT_EQ(std::string(e.message()),
                    "fileOpenFd(" + t.path("share/ro/a.txt.tmp") + "): Permission denied (13)");
        }
      }))
    ZEL_SKIP_MISSING() << "needs root to run as uid 65534";
  EXPECT_FALSE(t.exists("share/ro/a.txt.tmp"));
}

}  // namespace
