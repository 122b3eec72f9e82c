#pragma once

// A file held locked with lockf for as long as the object lives, so that
// other processes can tell whether its creator is still running.

#include <string>

#include "plat/NonCopyable.h"

namespace plat {

class LockFile : NonCopyable {
 public:
  // Opens or creates path (mode 0600 when priv, else 0644, never through a
  // link, and only a regular file of the effective user) and locks it. When
  // another process holds the lock the object holds nothing; otherwise the
  // file is truncated and given contents. Raises plat::SystemException
  // "open(%s)", "fchmod" or "lockf".
  LockFile(const char* path, const char* contents, bool priv);
  // Releases the lock and removes the file.
  ~LockFile();

  bool held() const { return fd_ >= 0; }
  // Gives the held file the name to (replacing a file there), locked all
  // the while: a file that others must never see unlocked is made under a
  // name they pass over, then moved. Raises plat::SystemException "rename".
  void rename(const char* to);
  const char* path() const { return path_.c_str(); }

  // Whether some other process holds a lock on the file at path; a missing
  // file, a link or a file of another user holds nothing. Never ask about a
  // file this process holds: closing the descriptor opened here would drop
  // the process's lock.
  static bool isHeld(const char* path);

 private:
  void release();

  std::string path_;
  int fd_ = -1;  // owned
};

}  // namespace plat
