#pragma once

// Launch of an elevated child that cannot inherit a descriptor (a terminal
// or pkexec stands between): the parent listens on a named launch pipe and
// the child connects back.

#include <memory>

#include "io/IoPtr.h"
#include "os/LaunchProcess.h"
#include "os/LaunchWithPipeCallback.h"
#include "plat/Timer.h"

namespace io {
class Io;
}

namespace os {

class LaunchPipeListener;

class LaunchWithNamedPipe : public plat::Timer::Callback, public LaunchWithPipeCallback {
 public:
  // params: not owned; outlives this (the owner's, extended at launch).
  explicit LaunchWithNamedPipe(LaunchProcess::Params* params);
  // Stops the timer, closes an undelivered connection, forgets the
  // elevation program and removes the socket.
  ~LaunchWithNamedPipe() override;

  // Listener plus started elevation program; false when the program did
  // not start.
  bool startListenerAndLaunch(bool async);
  // Waits, polling every 100 ms, for the child. Raises ElevateCancelled,
  // LaunchFailed "Launch failed: elevate prog failed with status %d for
  // %s" or "Launch failed: timed out waiting for %s". Runs no loop, but the
  // listener's refresh timer needs the thread's timer manager.
  io::IoPtr launchSync();
  // callback: not owned; gets the connection (or null) from the event loop.
  // A program that cannot be started raises here.
  void launchAsync(LaunchWithPipeCallback* callback);

  // How long the child may take to connect after the elevation program
  // exited with 0.
  void setConnectWaitMs(int ms) { connectWaitMs_ = ms; }

  // From the listener.
  void launched(io::IoPtr& io) override;

 protected:
  bool handleTimeout(plat::Timer* timer) override;

 private:
  void deliver();

  LaunchProcess::Params* params_;               // not owned
  LaunchWithPipeCallback* callback_ = nullptr;  // not owned
  std::unique_ptr<LaunchPipeListener> listener_;
  std::unique_ptr<LaunchProcess> elevateProg_;
  io::IoPtr io_;
  plat::Timer timer_;
  int connectWaitMs_ = 5000;
};

}  // namespace os
