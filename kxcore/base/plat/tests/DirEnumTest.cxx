/*
 * Lists a real temporary folder through the enumerator and compares names and full paths. The
 * fixture makes three files and a subfolder for each test and removes them afterwards. The failure
 * test covers both ways the constructor refuses a path: a system error when the folder can't be
 * opened, and a raised assertion when no path is given.
 */
#include "plat/DirEnum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/Exception.h"

namespace {

class DirEnumTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/zel-direnum-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // ".hidden" shows that only "." and ".." are skipped, not every name starting with a dot.
    for (const char* name : {"a.log", "b", ".hidden"}) {
      FILE* f = fopen((dir_ + "/" + name).c_str(), "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  }
  void TearDown() override {
    for (const char* name : {"a.log", "b", ".hidden"})
      unlink((dir_ + "/" + name).c_str());
    // rmdir removes only empty folders, so the entries have to go before dir_ itself.
    rmdir((dir_ + "/sub").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(DirEnumTest, ListsEntriesWithFullPathsSkippingDots) {
  for (const std::string& given : {dir_, dir_ + "/"}) {
    SCOPED_TRACE(given);
    os::DirEnum e(given.c_str());
    std::vector<std::string> names;
    while (const char* name = e.next()) {
      names.push_back(name);
      EXPECT_EQ(std::string(e.path()), dir_ + "/" + name);  // never a doubled '/'
    }
    // The order in which a folder lists its entries is unspecified, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.log", "b", "sub"}));
    // Asking again after the end keeps giving null.
    EXPECT_EQ(e.next(), nullptr);
  }
}

TEST_F(DirEnumTest, Failures) {
  std::string missing = dir_ + "/none";
  try {
    os::DirEnum e(missing.c_str());
    FAIL() << "opened a missing directory";
  } catch (const plat::SystemException& ex) {
    EXPECT_EQ(std::string(ex.message()), "opendir(" + missing + "): No such file or directory (2)");
    EXPECT_EQ(ex.errorNumber(), ENOENT);
  }
  struct Case {
    const char* name;
    const char* path;
  };
  // Null counts as an empty path: both raise the same assertion as an exception that can be
  // caught, and the process goes on.
  for (const Case& c : {Case{"empty", ""}, Case{"null", nullptr}}) {
    SCOPED_TRACE(c.name);
    try {
      os::DirEnum e(c.path);
      FAIL() << "accepted an empty path";
    } catch (const plat::AssertionFail& a) {
      EXPECT_STREQ(a.expression(), "dirLen > 0");
    }
  }
}

}  // namespace
