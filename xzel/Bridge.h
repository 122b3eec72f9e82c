#pragma once

// The event loop of the server core inside the X server's: an io::FdManager
// whose descriptors are the X server's notify descriptors and whose timers
// bound the X server's wait. Interests set before the bridge starts (before
// the X server made its poll) are applied when it starts.

#include <unordered_map>
#include <vector>

#include "io/FdManager.h"

namespace xzel {

class XFdManager : public io::FdManager {
 public:
  XFdManager();
  ~XFdManager() override;

  // The bridge start: from now on interests go to the X server.
  void start();
  void stop();
  // A notify descriptor is ready.
  void fdReady(int fd, bool readable, bool writable);
  // Before the X server waits: the wait in ms, -1 for none.
  int timeout();

 protected:
  bool interestChanged(io::FdHandler* handler, bool read, bool write, bool except, bool accept,
                       bool event) override;

 private:
  struct Interest {
    io::FdHandler* handler;
    bool read, write;
  };
  void apply(int fd);
  // The interests on fd, growing the index to hold it.
  std::vector<Interest>& on(int fd);

  // Each handler's descriptor, and the interests indexed by descriptor: a
  // ready descriptor finds its handlers without a walk over every
  // connection.
  std::unordered_map<io::FdHandler*, int> fds_;
  std::vector<std::vector<Interest>> byFd_;
  bool started_ = false;
};

// The main thread's manager, made by start-up.
XFdManager& fdManager();

class XserverDesktop;
// The desktop of a screen, or null.
XserverDesktop* desktop(int screen);
// Told of every desktop the bridge creates (the test variant attaches its
// server there).
void setDesktopCreatedHook(void (*hook)(int screen, XserverDesktop* desktop));

}  // namespace xzel
