#include "plat/svc/TempFile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "FileTestDir.h"
#include "ScopedEnv.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"

namespace {

using zeltest::ScopedEnv;

TEST(TempFile, TempDirFromEnvironment) {
  struct Case {
    const char* tmpdir;
    const char* tmp;
    const char* expected;
  };
  const Case cases[] = {
      {"/a", "/b", "/a"},
      {nullptr, "/b", "/b"},
      {nullptr, nullptr, "/tmp"},
      {"", nullptr, "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv a("TMPDIR", c.tmpdir);
    ScopedEnv b("TMP", c.tmp);
    EXPECT_STREQ(plat::tempDir().get(), c.expected);
  }
}

TEST(TempFile, UniquePrivateAndRemoved) {
  FileTestDir dir;
  ScopedEnv env("TMPDIR", dir.path().c_str());
  std::string first, second;
  {
    plat::TempFile a("unit-");
    plat::TempFile b("unit-");
    first = a.getPath();
    second = b.getPath();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(dir.path() + "/unit-", 0), 0u);
    EXPECT_EQ(first.size(), dir.path().size() + 1 + 5 + 8);
    EXPECT_EQ(fileMode(first), 0600);
    fputs("data", a.get());
    a.flush();
    EXPECT_EQ(readFileText(first), "data");
  }
  EXPECT_FALSE(plat::pathExists(first.c_str()));
  EXPECT_FALSE(plat::pathExists(second.c_str()));
}

TEST(TempFile, KeptWhenAsked) {
  FileTestDir dir;
  ScopedEnv env("TMPDIR", dir.path().c_str());
  std::string path;
  {
    plat::TempFile kept("keep-", false);
    path = kept.getPath();
  }
  EXPECT_TRUE(plat::pathExists(path.c_str()));
}

TEST(TempFile, DefaultPrefixIsPathComponent) {
  FileTestDir dir;
  ScopedEnv env("TMPDIR", dir.path().c_str());
  os::setAppInfo("tempfiletest", "Kovalt", "zel", nullptr, nullptr);
  plat::TempFile f;
  EXPECT_EQ(std::string(f.getPath()).rfind(dir.path() + "/zel", 0), 0u);
}

TEST(TempFile, MissingDirectoryRaises) {
  ScopedEnv env("TMPDIR", "/nonexistent-zel-dir");
  try {
    plat::TempFile f("x");
    FAIL() << "created";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    EXPECT_EQ(std::string(e.message()).rfind("mkstemp: ", 0), 0u);
  }
}

}  // namespace
