#include "os/FileFdOutStream.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "plat/Exception.h"

namespace {

std::string tempPath() {
  std::string tmpl = "/tmp/fdout.XXXXXX";
  int fd = mkstemp(tmpl.data());
  close(fd);
  return tmpl;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileFdOutStream, WritesEveryByteInOrder) {
  std::string path = tempPath();
  std::string expected;
  {
    os::FileFdOutStream out(path.c_str(), O_WRONLY | O_TRUNC, 0600);
    // Sizes around the buffer's, so that both buffered and direct writes run.
    for (int size : {1, 100, 16383, 16384, 16385, 100000, 7}) {
      std::string block(size_t(size), char('a' + size % 26));
      out.writeBytes(block.data(), block.size());
      expected += block;
      EXPECT_EQ(out.length(), expected.size());
    }
    out.writeU8('z');
    expected += 'z';
    EXPECT_EQ(out.length(), expected.size());
  }
  EXPECT_EQ(readAll(path), expected);
  unlink(path.c_str());
}

TEST(FileFdOutStream, FailedWritesRaiseWithTheSystemError) {
  const struct {
    const char* path;
    int flags;
    int err;
  } cases[] = {
      {"/dev/full", O_WRONLY, ENOSPC},
      {"/dev/null", O_RDONLY, EBADF},  // a descriptor not open for writing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    os::FileFdOutStream out(c.path, c.flags, 0);
    out.writeU32(1);
    try {
      out.flush();
      ADD_FAILURE() << "no failure";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.errorNumber(), c.err);
      EXPECT_EQ(std::string(e.message()).rfind("write: ", 0), 0u) << e.message();
    }
  }
}

TEST(FileFdOutStream, OpenFailureNamesThePath) {
  try {
    os::FileFdOutStream out("/nonexistent/dir/file", O_WRONLY | O_CREAT, 0600);
    ADD_FAILURE() << "opened";
  } catch (plat::SystemException& e) {
    EXPECT_STREQ(e.message(), "fileOpenFd(/nonexistent/dir/file): No such file or directory (2)");
  }
}

TEST(FileFdOutStream, ClosesOnlyWhatItOwns) {
  std::string path = tempPath();
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      os::FileFdOutStream out(fd, owned);
      out.writeU8('x');
    }
    EXPECT_EQ(fcntl(fd, F_GETFD) >= 0, !owned);
    if (!owned) close(fd);
  }
  EXPECT_EQ(readAll(path), "xx");
  unlink(path.c_str());
}

TEST(FileFdOutStream, CloseFlushesAndReportsFailure) {
  std::string path = tempPath();
  {
    os::FileFdOutStream out(path.c_str(), O_WRONLY | O_TRUNC, 0600);
    out.writeBytes("abc", 3);
    out.close();
    EXPECT_EQ(readAll(path), "abc");
    out.close();  // once is enough
  }
  os::FileFdOutStream full("/dev/full", O_WRONLY, 0);
  full.writeU8(1);
  EXPECT_THROW(full.close(), plat::SystemException);
  unlink(path.c_str());
}

}  // namespace
