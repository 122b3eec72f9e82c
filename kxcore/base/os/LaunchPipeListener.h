#pragma once

// The parent's end of a named launch pipe: a private unix socket in the
// runtime directory that the child connects back to. Creating it extends
// the launch's arguments with "-hash" (SHA-256 of a fresh 32-byte secret),
// "-fork" for an elevated child and the socket's path; every accepted
// connection first receives the secret, by which the child knows it reached
// the parent that started it.

#include <sys/types.h>

#include <memory>

#include "io/IoAcceptor.h"
#include "os/LaunchProcess.h"
#include "plat/MBuf.h"

namespace plat {
class BoolParameter;
}

namespace os {

class LaunchWithPipeCallback;
class NamedPipeListener;

class LaunchPipeListener : public io::IoAcceptor {
 public:
  static constexpr int kSecretLen = 32;

  // params: not owned, outlives this; its args are extended and extraArgs
  // moved into them. callback (not owned, may be null): accepted
  // connections are delivered to it from the event loop.
  LaunchPipeListener(LaunchProcess::Params* params, LaunchWithPipeCallback* callback);
  // Removes the socket file.
  ~LaunchPipeListener() override;

  // Asynchronous acceptance: the secret is sent, then the callback gets the
  // connection (null when sending failed). A peer that is not the expected
  // user is logged and closed, and listening goes on.
  void ioAccept(io::IoPtr io) override;
  // One pending connection with the secret sent, or null for a refused
  // peer (logged and closed). Raises LaunchFailed "Launch failed:
  // acceptIo() failed for %s".
  io::IoPtr accept();
  // Writes the secret and flushes.
  void sendSecret(io::Io& io);
  // Waits up to timeoutMs for a pending connection.
  bool waitForConnection(int timeoutMs);

  const char* pipeName() const;
  // The user a child must run as: root for an elevated one, else the
  // launch's uid or this process's effective uid (root always passes).
  uid_t expectedPeerUid() const;

 private:
  // True when the peer may have the connection; logs a refusal.
  bool peerAllowed(io::Io& io);

  LaunchProcess::Params* params_;     // not owned
  LaunchWithPipeCallback* callback_;  // not owned, may be null
  std::unique_ptr<NamedPipeListener> listener_;
  plat::MBuf<unsigned char> secret_;
};

// The _lppDebug parameter: children write a debug log.
plat::BoolParameter& lppDebugParam();

}  // namespace os
