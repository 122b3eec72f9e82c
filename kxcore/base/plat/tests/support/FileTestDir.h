/*
 * Gives file tests a scratch directory to fill, and free functions that read back a file's text
 * and permission bits. A file that cannot be opened or examined shows up as "<missing>" or -1, not
 * as a test failure.
 */
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "plat/FileOps.h"

// A fresh directory, removed with everything in it.
class FileTestDir : public zeltest::TempDir {
 public:
  FileTestDir() : TempDir("zel-files") {}

  // Writes a file with the given contents and mode.
  std::string write(const std::string& name, const std::string& contents, int mode = 0644) const {
    std::string p = *this / name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd >= 0) {
      (void)!::write(fd, contents.data(), contents.size());
      // open() applies the umask and ignores mode for an existing file; this sets it exactly, so
      // 0666 under umask 022 stays 0666.
      fchmod(fd, mode);
      close(fd);
    }
    return p;
  }
};

inline std::string readFileText(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, n);
  close(fd);
  return out;
}

inline int fileMode(const std::string& path) {
  struct stat st;
  // lstat reports on a symbolic link itself, not on its target.
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}
