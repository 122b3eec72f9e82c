#pragma once

// A listening unix-domain socket in a runtime directory. It keeps the
// socket file fresh for cleaners of the temporary directory (times touched
// every _UnixSocketRefreshInterval seconds) and re-creates it at the same
// path when it disappeared.

#include <sys/types.h>

#include "io/FdListener.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace io {
class Io;
class IoAcceptor;
}  // namespace io

namespace os {

class NamedPipeListener : public io::FdListener {
 public:
  struct Options {
    const char* path = nullptr;            // copied
    uid_t owner = static_cast<uid_t>(-1);  // -1: none
    bool createDir = false;                // the parent directory, as a runtime directory
    bool priv = false;                     // socket mode 0600, else 0666
    bool replace = false;                  // take over a path where somebody listens
    bool datagram = false;
    // What reaches the process through the socket ("control commands"),
    // named in the error logged while the socket is lost; copied.
    const char* serves = nullptr;
  };

  // Raises "name already bound" (EADDRINUSE) where a socket accepts at the
  // path and replace is not set, and what create raises.
  explicit NamedPipeListener(const Options& options);
  // Removes the socket file.
  ~NamedPipeListener() override;

  // (Re)creates the directory, the socket, its binding and listening. As
  // root with an owner, the directory and socket file are given to the
  // owner. Without createDir, root only uses a directory of root's (or the
  // owner's) that nobody else may write, unless it is sticky. Raises
  // "NamedPipeListener" (ENAMETOOLONG), the runtime directory's errors,
  // "runtime directory %s is not ours" (EPERM), "socket", "bind",
  // "chown(%s,%d,%d)" or "listen".
  void create();

  // One pending connection as an os::UnixIo, or null.
  io::IoPtr acceptIo() { return acceptOne(); }

  const char* getPath() const { return path_.get(); }

 protected:
  io::IoPtr acceptOne() override;
  bool handleTimeout(plat::Timer* timer) override;

 protected:
  // Touches the socket file, or re-creates it when it is gone; the refresh
  // timer's work. A socket that cannot be made again is logged as an error
  // at each try, and its return once it is back.
  void refresh();

 private:
  // The socket's directory as a descriptor, checked: a runtime directory
  // with createDir; else, as root, one of root (or the owner) that no
  // other account may change.
  int openDir(const char* dir, bool forOwner) const;
  // Whether the descriptor's directory is the one at the path now.
  static bool sameDir(int dirFd, const char* dir);
  // Gives the new socket file to the owner and sets its sticky bit, never
  // through a link.
  void prepareSocketFile(int dirFd, const char* name, bool forOwner);

  plat::String path_;
  plat::String name_;  // the socket's name in its directory
  int dirFd_ = -1;     // the directory of the socket bound last
  uid_t owner_;
  bool createDir_;
  bool priv_;
  bool datagram_;
  plat::String serves_;
  bool lost_ = false;  // the last re-creation failed
  plat::Timer refreshTimer_;
  io::IoAcceptor* savedAcceptor_ = nullptr;  // not owned; while re-creation fails
};

}  // namespace os
