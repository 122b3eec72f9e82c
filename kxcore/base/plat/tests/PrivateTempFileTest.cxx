/*
 * Writes a few bytes through a scoped PrivateTempFile, checks name, type, mode, owner and content
 * while it lives, and then that the path is gone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "plat/PrivateTempFile.h"

namespace {

// The bytes, in a 0600 regular file of this process's own, gone with it.
TEST(PrivateTempFile, HoldsTheBytesPrivatelyUntilItGoes) {
  // The explicit length, 6 + 1 + 5 = 12, keeps the zero byte and what follows it.
  const std::string bytes("cookie\0bytes", 12);
  std::string path;
  {
    plat::PrivateTempFile file("zeltest", bytes.data(), bytes.size());
    path = file.path();
    EXPECT_EQ(path.rfind("/tmp/zeltest-", 0), 0u) << path;
    struct stat st;
    // lstat doesn't follow a symbolic link, so a link at this path would fail S_ISREG.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), bytes);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
