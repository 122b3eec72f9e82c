#pragma once

// A listening descriptor driven by the thread's event loop: each readable
// event accepts the queued connections until none is left and hands each,
// flagged "incoming", to the acceptor. Derived listeners do the accepting.

#include "io/FdHandler.h"
#include "io/IoPtr.h"
#include "io/Listener.h"
#include "plat/Timer.h"

namespace io {

class FdAddressChanged;
class FdManager;
class Io;
class IoAcceptor;

class FdListener : public Listener, protected plat::Timer::Callback, protected FdHandler {
 public:
  // fd: owned.
  explicit FdListener(int fd);
  ~FdListener() override;

  // Serves from the calling thread's loop while an acceptor is set; the
  // descriptor is non-blocking meanwhile and blocking otherwise.
  void setAcceptor(IoAcceptor* acceptor) override;
  void setAccepting(bool on);
  // observer: not owned.
  void setObserver(FdAddressChanged* observer);
  // Stops accepting for 100 ms (descriptors ran out).
  void pauseAccepting();
  // Waits until a connection is pending; timeoutMs negative: no limit.
  // Raises "poll".
  bool waitForConnection(int timeoutMs);

  using FdHandler::getFd;
  IoAcceptor* getAcceptor() const { return acceptor; }

 protected:
  // One pending connection, or null.
  virtual IoPtr acceptOne() = 0;

  void readable() override;
  void event() override;
  void fdManagerDestroyed() override;
  bool handleTimeout(plat::Timer* timer) override;

  FdManager* fdMgr = nullptr;            // not owned
  IoAcceptor* acceptor = nullptr;        // not owned
  FdAddressChanged* observer = nullptr;  // not owned
  bool accepting = true;
  plat::Timer retryTimer;
};

}  // namespace io
