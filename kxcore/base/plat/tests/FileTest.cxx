#include "plat/File.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileTestDir.h"
#include "plat/BuiltInResource.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"

namespace {

TEST(File, DashIsStandardStreamNotOwned) {
  {
    plat::File in("-", plat::File::kRead, 0);
    EXPECT_EQ(in.get(), stdin);
    EXPECT_FALSE(in.isOwned());
    in.close();
    plat::File out("-", plat::File::kWrite, 0);
    EXPECT_EQ(out.get(), stdout);
  }
  EXPECT_NE(fcntl(0, F_GETFD), -1);  // still open
  EXPECT_NE(fcntl(1, F_GETFD), -1);
  try {
    plat::File both("-", plat::File::kReadWrite, plat::File::kNoThrow);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Invalid mode for stdin/stdout");
  }
}

TEST(File, OpenFailureNamesPath) {
  FileTestDir dir;
  std::string missing = dir / "missing";
  try {
    plat::File f(missing.c_str(), plat::File::kRead, 0);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    EXPECT_EQ(std::string(e.message()).rfind("Error opening \"" + missing + "\": ", 0), 0u);
  }
  plat::File quiet(missing.c_str(), plat::File::kRead, plat::File::kNoThrow);
  EXPECT_FALSE(quiet.isOpen());
}

struct OpenModeCase {
  int type;
  int flags;
  const char* before;  // null: no file before
  const char* write;
  const char* after;
  int mode;
};
const OpenModeCase kOpenModes[] = {
    {plat::File::kWrite, 0, "old", "new", "new", -1},
    {plat::File::kWrite, plat::File::kAppend, "old", "+", "old+", -1},
    {plat::File::kWrite, plat::File::kPrivate, nullptr, "x", "x", 0600},
    {plat::File::kWrite, 0, nullptr, "x", "x", 0644},  // 0664 under umask 022
    {plat::File::kReadWrite, plat::File::kTruncate, "old", "n", "n", -1},
    {plat::File::kReadWrite, 0, "old", "n", "nld", -1},
    {plat::File::kReadWrite, plat::File::kCreate, nullptr, "n", "n", -1},
};

TEST(File, OpenTypesAndFlags) {
  mode_t oldMask = umask(022);
  for (const auto& c : kOpenModes) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.flags));
    FileTestDir dir;
    std::string path = dir / "f";
    if (c.before) dir.write("f", c.before);
    {
      plat::File f(path.c_str(), c.type, c.flags);
      ASSERT_TRUE(f.isOpen());
      EXPECT_TRUE(fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
      fputs(c.write, f.get());
    }
    EXPECT_EQ(readFileText(path), c.after);
    if (c.mode >= 0) {
      EXPECT_EQ(fileMode(path), c.mode);
    }
  }
  umask(oldMask);
  FileTestDir dir;
  EXPECT_THROW(plat::File((dir / "f").c_str(), plat::File::kReadWrite, 0), plat::SystemException);
}

struct LinesCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;
};
const LinesCase kLines[] = {
    {"no final line feed", "one\ntwo", {"one", "two"}},
    {"one empty line", "\n", {""}},
    {"empty file", "", {}},
    {"long line", std::string(1000, 'x') + "\nend\n", {std::string(1000, 'x'), "end"}},
    {"bad UTF-8 repaired",
     "a\xff"
     "b\n",
     {"a\xef\xbf\xbd"
      "b"}},
};

TEST(File, ReadLine) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.name);
    FileTestDir dir;
    std::string path = dir.write("f", c.contents);
    plat::File f(path.c_str(), plat::File::kRead, 0);
    plat::DString line;
    for (const auto& expected : c.lines) {
      ASSERT_TRUE(f.readLine(line));
      EXPECT_EQ(std::string(line.str()), expected);
    }
    EXPECT_FALSE(f.readLine(line));
    EXPECT_FALSE(f.readLine(line));
  }
}

TEST(File, ReadReturnsBytesThenEndOfFile) {
  FileTestDir dir;
  std::string path = dir.write("f", "abc");
  plat::File f(path.c_str(), plat::File::kRead, 0);
  char buf[10];
  EXPECT_EQ(f.read(buf, sizeof(buf)), 3);
  try {
    f.read(buf, sizeof(buf));
    FAIL() << "no exception";
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.message(), "End of file");
    EXPECT_STREQ(e.type(), "EndOfStream");
  }
}

TEST(File, ReadAllChecksSize) {
  FileTestDir dir;
  std::string path = dir.write("f", "0123456789");
  {
    plat::File f(path.c_str(), plat::File::kRead, 0);
    plat::MBuf<unsigned char> all = f.readAll(10);
    ASSERT_EQ(all.length(), 10);
    EXPECT_EQ(std::string((const char*)all.data(), 10), "0123456789");
  }
  struct Case {
    std::string contents;
    int maximum;
    const char* message;
  };
  const Case failures[] = {
      {"0123456789", 5, "Error: file is too large (10 > 5)"},
      {"", 5, "Reading from file failed"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.message);
    std::string p = dir.write("g", c.contents);
    plat::File f(p.c_str(), plat::File::kRead, 0);
    try {
      f.readAll(c.maximum);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()).rfind(c.message, 0), 0u);
    }
  }
}

TEST(File, SizeTellSeekTruncate) {
  FileTestDir dir;
  std::string path = dir.write("f", "0123456789");
  plat::File f(path.c_str(), plat::File::kReadWrite, 0);
  f.seek(4, SEEK_SET);
  EXPECT_EQ(f.getSize(), 10);
  EXPECT_EQ(f.tell(), 4);  // getSize goes back to where it was
  plat::fileTruncate(f, 3);
  EXPECT_EQ(f.getSize(), 3);
  EXPECT_FALSE(f.seekNoThrow(-100, SEEK_SET));
  EXPECT_THROW(f.seek(-100, SEEK_SET), plat::SystemException);
}

TEST(File, CloseTakesNewStream) {
  FileTestDir dir;
  std::string path = dir.write("f", "x");
  plat::File f;
  EXPECT_FALSE(f.isOpen());
  FILE* s = fopen(path.c_str(), "r");
  f.close(s, true);
  EXPECT_EQ(f.get(), s);
  f.close();
  EXPECT_FALSE(f.isOpen());
}

TEST(File, LockWithoutWaitFailsWhileAnotherProcessHoldsIt) {
  FileTestDir dir;
  std::string path = dir.write("lock", "");
  plat::File mine(path.c_str(), plat::File::kReadWrite, 0);
  ASSERT_TRUE(plat::fileLock(mine, false));
  pid_t child = fork();
  if (child == 0) {
    // 0: refused at once; 1: got it; 2: raised.
    int result = 2;
    try {
      plat::File other(path.c_str(), plat::File::kReadWrite, 0);
      result = plat::fileLock(other, false) ? 1 : 0;
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  plat::fileUnlock(mine);
}

TEST(BuiltInResource, RegistryFindsByName) {
  static const char kData[] = "resource bytes";
  plat::addBuiltInResource("test.txt", sizeof(kData) - 1, kData);
  plat::BuiltInResource r = plat::findBuiltInResource("test.txt");
  EXPECT_EQ(r.length, (int)sizeof(kData) - 1);
  EXPECT_EQ((const void*)r.data, (const void*)kData);
  plat::addBuiltInResource("test.txt", 3, kData);  // replaced
  EXPECT_EQ(plat::findBuiltInResource("test.txt").length, 3);
  plat::BuiltInResource none = plat::findBuiltInResource("unregistered");
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(plat::findBuiltInResource(nullptr).data, nullptr);
}

}  // namespace
