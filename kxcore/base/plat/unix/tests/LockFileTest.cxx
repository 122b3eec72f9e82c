#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "TempDir.h"
#include "plat/Exception.h"
#include "plat/unix/LockFile.h"

namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ModeCase {
  const char* name;
  bool priv;
  mode_t mode;
};
const ModeCase kModes[] = {
    {"private", true, 0600},
    {"shared", false, 0644},
};

// While one process holds the file, another sees it held and cannot take it.
TEST(LockFile, HeldUntilReleasedAndThenRemoved) {
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir;
    std::string path = dir / "lock";
    {
      plat::LockFile lock(path.c_str(), "123\n", c.priv);
      ASSERT_TRUE(lock.held());
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      // Only another process may open the file: closing any descriptor of
      // it would drop this process's lock.
      ChildRun child = runInChild([&] {
        EXPECT_EQ(contentsOf(path), "123\n");
        EXPECT_TRUE(plat::LockFile::isHeld(path.c_str()));
        plat::LockFile other(path.c_str(), "456\n", c.priv);
        EXPECT_FALSE(other.held());
        EXPECT_EQ(contentsOf(path), "123\n");
      });
      EXPECT_TRUE(child.ok) << child.err;
    }
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_FALSE(plat::LockFile::isHeld(path.c_str()));
  }
}

// A file that took the name after the lock was found free belongs to its
// new holder.
TEST(LockFile, ReleaseLeavesAFileThatReplacedIt) {
  zeltest::TempDir dir;
  std::string path = dir / "lock";
  {
    plat::LockFile lock(path.c_str(), "", true);
    ASSERT_TRUE(lock.held());
    ASSERT_EQ(unlink(path.c_str()), 0);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

// A link at the name is neither followed nor taken as a lock.
TEST(LockFile, NeverFollowsALink) {
  zeltest::TempDir dir;
  std::string target = dir / "target";
  std::string path = dir / "lock";
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "keep", 4), 4);
  close(fd);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_THROW(plat::LockFile(path.c_str(), "", true), plat::SystemException);
  EXPECT_FALSE(plat::LockFile::isHeld(path.c_str()));
  EXPECT_EQ(contentsOf(target), "keep");
}

}  // namespace
