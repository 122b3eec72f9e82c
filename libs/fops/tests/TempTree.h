/*
 * Gives file tests a throwaway directory tree and a way to run part of a test without root's
 * privileges. The tree is made with the object and deleted with it; in between, helpers take paths
 * relative to its root, and an empty path means the root itself. Failures to create something are
 * reported as gtest failures. runAsNobody forks, so what its body changes in memory stays in the
 * child, while what it does to the tree is there for the parent.
 */
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace fopstest {

// A real directory tree under the system's temporary folder, removed at the
// end (permissions restored first, links never followed).
class TempTree {
 public:
  TempTree() {
    std::string tmpl = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fops.XXXXXX";
    // mkdtemp writes the final name over the X's in place, so tmpl holds the real path afterwards.
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    base_ = tmpl;
    // mkdtemp makes the directory 0700; without this, a body under runAsNobody could not enter a
    // tree made by root.
    chmod(base_.c_str(), 0755);
  }
  ~TempTree() {
    std::string cmd = "chmod -R u+rwx '" + base_ + "' 2>/dev/null; rm -rf '" + base_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& base() const { return base_; }
  std::string path(const std::string& rel) const { return rel.empty() ? base_ : base_ + "/" + rel; }

  void file(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    std::string p = path(rel);
    // Opened with 0600 and given its mode by chmod afterwards, so that the umask does not alter
    // the mode asked for.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
    ::chmod(p.c_str(), mode);
  }
  void dir(const std::string& rel, mode_t mode = 0755) const {
    ASSERT_EQ(::mkdir(path(rel).c_str(), 0700), 0) << rel;
    ::chmod(path(rel).c_str(), mode);
  }
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), path(rel).c_str()), 0) << rel;
  }
  void fifo(const std::string& rel) const { ASSERT_EQ(::mkfifo(path(rel).c_str(), 0644), 0); }
  void chownAll(uid_t uid, gid_t gid) const {
    std::string cmd =
        "chown -R -h " + std::to_string(uid) + ":" + std::to_string(gid) + " '" + base_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  bool exists(const std::string& rel) const {
    struct stat st;
    // lstat looks at the link itself, so a dangling link exists.
    return ::lstat(path(rel).c_str(), &st) == 0;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  mode_t mode(const std::string& rel) const {
    struct stat st;
    if (::lstat(path(rel).c_str(), &st) != 0) return 0;
    return st.st_mode;
  }

 private:
  std::string base_;
};

inline bool isRoot() {
  return geteuid() == 0;
}

// Runs body in a child process with all of its uids and gids 65534, so that
// permissions apply as they do to an ordinary user; the child's gtest
// failures become one failure here. False when this process can't switch.
inline bool runAsNobody(const std::function<void()>& body) {
  if (!isRoot()) return false;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Groups go first and the uid last: once the uid is given up, the process may no longer change
    // its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(3);
    body();
    // _exit keeps the child from returning into the test, where a TempTree's destructor would
    // delete the tree under the parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run as uid 65534 failed (status " << status << ")";
  return true;
}

}  // namespace fopstest
