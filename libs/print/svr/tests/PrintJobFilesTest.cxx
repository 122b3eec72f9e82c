// Job files offered to a viewer are deleted with their share entry; debug
// copies go to a private folder under the temporary folder, one file at a
// time, and never through a link or into another's folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FtTcpFixture.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "plat/LogSrc.h"
#include "print/svr/PrintDebug.h"
#include "print/svr/PrintProxyUnixFile.h"

using namespace fttest;

namespace {

// The copies log through this source, and the refusal test captures its lines by the same name, so
// the two strings must stay equal.
plat::LogSrc testLog("PrintJobFilesTest");

TEST(PrintProxyUnixFile, DeletesItsFileWhenDropped) {
  TempDir d;
  writeFile(d / "job.pdf", "%PDF-1.4");
  {
    // The inner block ends the proxy's life before the last check, so the file's absence there
    // comes from the destructor.
    print::PrintProxyUnixFile proxy((d / "job.pdf").c_str(), "job.pdf");
    EXPECT_EQ(proxy.name, "job.pdf");
    // The size is that of the file on disk: "%PDF-1.4" is 8 bytes.
    EXPECT_EQ(proxy.size, 8u);
    EXPECT_EQ(access((d / "job.pdf").c_str(), F_OK), 0);
  }
  EXPECT_NE(access((d / "job.pdf").c_str(), F_OK), 0);
}

TEST(PrintDebug, FolderIsUnderTheTemporaryFolderWithoutADoubledSlash) {
  struct Case {
    const char* tmpdir;
    const char* tag;
    const char* dir;
  };
  const Case cases[] = {
      {"/var/tmp", "job", "/var/tmp/zelprint_debug_job"},
      {"/var/tmp/", "job", "/var/tmp/zelprint_debug_job"},
      {"/x", "addedprinter", "/x/zelprint_debug_addedprinter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    // TMPDIR changes with each case within one process, so debugCopyDir has to read it at every
    // call; a value kept from the first case would fail the third.
    zeltest::ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(print::debugCopyDir(c.tag), c.dir);
  }
}

TEST(PrintDebug, EachCopyReplacesTheLastAndALeadingDotBecomesAnUnderscore) {
  TempDir d;
  zeltest::ScopedEnv env("TMPDIR", d.path.c_str());
  writeFile(d / "job.ini", "[Device]\n");
  writeFile(d / "data1.pdf", "one");
  writeFile(d / ".data2", "two");
  // The last argument, true, clears the folder before each copy. After three calls only ".data2"
  // is left, stored as "_data2".
  for (const char* name : {"job.ini", "data1.pdf", ".data2"})
    print::saveDebugCopy(testLog, (d / name).c_str(), "job", true);
  const std::string dir = d / "zelprint_debug_job";
  EXPECT_NE(access((dir + "/job.ini").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/data1.pdf").c_str(), F_OK), 0);
  EXPECT_EQ(readFile(dir + "/_data2"), "two");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must give the owner alone
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What stands at the folder's path is left alone and the copy is refused
// with one error line; printing goes on.
TEST(PrintDebug, RefusesWhatIsNotItsOwnPrivateFolder) {
  struct Case {
    const char* what;
    // Puts the obstacle at the path the debug folder would take; only the link case uses
    // elsewhere, as the link's target.
    void (*make)(const std::string& at, const std::string& elsewhere);
    // Our own folder is emptied and made anew when clearing first.
    bool refusedWhenClearing;
  };
  const Case cases[] = {
      {"a regular file", [](const std::string& at, const std::string&) { writeFile(at, "x"); },
       true},
      {"a link to a folder",
       [](const std::string& at, const std::string& elsewhere) {
         mkdir(elsewhere.c_str(), 0700);
         writeFile(elsewhere + "/keep", "keep");
         ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
       },
       true},
      {"a folder others can enter",
       [](const std::string& at, const std::string&) {
         mkdir(at.c_str(), 0755);
         // mkdir's mode is reduced by the umask: under 077 the folder would come out as 0700 and
         // count as private. chmod sets 0755 whatever the umask.
         chmod(at.c_str(), 0755);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    zeltest::ScopedEnv env("TMPDIR", d.path.c_str());
    const std::string at = d / "zelprint_debug_job";
    const std::string elsewhere = d / "elsewhere";
    c.make(at, elsewhere);
    writeFile(d / "job.ini", "[Device]\n");
    plattest::LogCapture log({"PrintJobFilesTest"});
    // Without clearing, all three obstacles must be refused.
    print::saveDebugCopy(testLog, (d / "job.ini").c_str(), "job", false);
    // The 0755 folder is left out here: clearing would replace it with a private one, the copy
    // would succeed and the check for a missing job.ini would fail.
    if (c.refusedWhenClearing) print::saveDebugCopy(testLog, (d / "job.ini").c_str(), "job", true);
    EXPECT_TRUE(log.hasTextStarting("Cannot backup file (" + at + "): "));
    EXPECT_NE(access((at + "/job.ini").c_str(), F_OK), 0);
    // Only the link case creates this folder. Its "keep" file shows that clearing did not delete
    // through the link, and the missing job.ini that nothing was written through it.
    if (access(elsewhere.c_str(), F_OK) == 0) {
      EXPECT_EQ(readFile(elsewhere + "/keep"), "keep");
      EXPECT_NE(access((elsewhere + "/job.ini").c_str(), F_OK), 0);
    }
  }
}

}  // namespace
