/*
 * Exercises how the host's identifier is read, generated and saved, with the system root
 * redirected to a temporary directory. The fixture sets that root before a test and resets it
 * afterwards, so the identifier file is looked up below the temporary path and not in the
 * machine's own configuration. The tests prepare or omit the file, call getHostUuid, and compare
 * the returned value, the captured log lines and what is left on disk. The command-line hook ends
 * its process, so it runs in the child of an exit test and the parent then examines the file.
 */
#include "smisc/HostUuid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "LogCapture.h"
#include "TempDir.h"
#include "os/SystemRoot.h"
#include "plat/FileOps.h"
#include "score/ServerManager.h"
#include "score/tests/TestCore.h"
#include "smisc/FeatureHostUuid.h"

namespace {

using plattest::LogCapture;

// Has the version 4 shape itself (index 14 is '4', index 19 is 'a'), so looksLikeV4 cannot tell it
// from a generated value. Where it should come back, compare the whole text.
const char kValid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class HostUuidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, dir() would name the machine's real directory. A fatal failure here
    // keeps gtest from running the test body.
    ASSERT_FALSE(root_.path().empty());
    os::setSystemRoot(root_.path().c_str());
  }
  void TearDown() override { os::setSystemRoot(nullptr); }

  std::string dir() const { return root_.path() + "/etc/zel"; }
  std::string file() const { return dir() + "/updateid"; }
  void writeFile(const std::string& content) {
    plat::mkDirs(dir().c_str(), false);
    std::ofstream(file(), std::ios::binary) << content;
  }
  std::string readFile() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // Gives 0 when there is no file.
  ino_t inode() const {
    struct stat st;
    return stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  zeltest::TempDir root_{"smisc-hostuuid"};
};

bool looksLikeV4(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); i++) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 is the version digit. Index 19 carries the variant, whose top bits 10 leave the
  // digits 8, 9, a and b.
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

// What a file holds decides whether its value is used.
TEST_F(HostUuidTest, FileContents) {
  // White space around the first line is dropped, then the length must be 36: the rows with 35 and
  // 37 characters are refused, and a valid second line does not rescue a short first one.
  struct Case {
    const char* name;
    std::string content;
    bool used;  // the file's trimmed value comes back, file untouched
  } cases[] = {
      {"line feed", std::string(kValid) + "\n", true},
      {"two leading spaces", std::string("  ") + kValid, true},
      {"carriage return and tab", std::string("\t") + kValid + "\r\n", true},
      {"truncated", std::string(kValid, 35), false},
      {"too long", std::string(kValid) + "0", false},
      {"empty", "", false},
      {"only the first line", std::string("short\n") + kValid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.content);
    // Taken after the write, so a file that is replaced by another with the same content still
    // shows up as a changed inode.
    ino_t before = inode();
    LogCapture log({"HostUuid"});
    plat::String id;
    smisc::getHostUuid(id, false);
    ASSERT_EQ(id.length(), 36);
    if (c.used) {
      EXPECT_STREQ(id.str(), kValid);
      EXPECT_TRUE(log.has(std::string("HostUuid: Using value '") + kValid + "'"));
      EXPECT_EQ(readFile(), c.content);
      EXPECT_EQ(inode(), before);
    } else {
      EXPECT_TRUE(looksLikeV4(id.str())) << id.str();
      EXPECT_TRUE(log.has(std::string("HostUuid: Generating new value '") + id.str() + "'"));
      // Replaced, without a line end.
      EXPECT_EQ(readFile(), id.str());
    }
  }
}

TEST_F(HostUuidTest, NoFileWithNoSaveGivesNewValueEachTime) {
  plat::String a, b;
  smisc::getHostUuid(a, true);
  smisc::getHostUuid(b, true);
  EXPECT_TRUE(looksLikeV4(a.str())) << a.str();
  EXPECT_TRUE(looksLikeV4(b.str())) << b.str();
  EXPECT_STRNE(a.str(), b.str());
  EXPECT_FALSE(exists(file()));
  EXPECT_FALSE(exists(dir()));
}

TEST_F(HostUuidTest, NoFileSavingMakesDirectoryAndKeepsValue) {
  ASSERT_EQ(geteuid(), 0u) << "runs as root";
  mode_t old = umask(077);
  LogCapture log({"HostUuid"});
  plat::String a, b;
  smisc::getHostUuid(a, false);
  // umask returns the mask it replaces, so this one call both reads what getHostUuid left in force
  // and restores the test's own mask.
  EXPECT_EQ(umask(old), mode_t(077)) << "the caller's umask is restored";
  ASSERT_TRUE(exists(file()));
  EXPECT_EQ(readFile(), a.str());
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // 0666 less 022 gives 0644; the 077 set above would have given 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "umask 022, not the caller's";
  for (const std::string& line : log.lines)
    EXPECT_EQ(line.find("HostUuid: Cannot"), std::string::npos) << line;
  smisc::getHostUuid(b, false);
  EXPECT_STREQ(a.str(), b.str());
}

// A path that cannot be read or written: logged, a fresh value still given.
TEST_F(HostUuidTest, UnreadableAndUnwritableFileIsLogged) {
  // Permission bits would not stop root, but a directory can be neither read as a file nor written
  // as one.
  plat::mkDirs(file().c_str(), false);  // a directory where the file belongs
  LogCapture log({"HostUuid"});
  plat::String id;
  smisc::getHostUuid(id, false);
  EXPECT_TRUE(looksLikeV4(id.str())) << id.str();
  bool readError = false, saveError = false;
  for (const std::string& line : log.lines) {
    if (line.find("HostUuid: fgets") == 0) readError = true;
    if (line.find("HostUuid: Cannot save value: ") == 0) saveError = true;
  }
  EXPECT_TRUE(readError);
  EXPECT_TRUE(saveError);
}

void runCreateHostId(const char* arg) {
  score::ServerManager manager(0, 0);
  new smisc::FeatureHostUuid(&manager);
  const char* argv[] = {arg, nullptr};
  manager.processCommandLine(argv, nullptr);
  // Reached only if the hook returned; status 3 then fails the expected exit with 0.
  _exit(3);
}

TEST_F(HostUuidTest, CreateHostIdCommand) {
  struct Case {
    const char* name;
    const char* arg;
    bool existing;
  } cases[] = {
      {"no file", "-createHostId", false},
      {"existing file, other case", "-CREATEHOSTID", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::fileRemoveNoThrow(file().c_str());
    if (c.existing) writeFile(std::string(kValid) + "\n");
    EXPECT_EXIT(runCreateHostId(c.arg), ::testing::ExitedWithCode(0), "");
    if (c.existing)
      EXPECT_EQ(readFile(), std::string(kValid) + "\n");
    else
      EXPECT_TRUE(looksLikeV4(readFile())) << readFile();
  }
}

}  // namespace
