#pragma once

// A TCP listener on 127.0.0.1 with an ephemeral port, for tests that reach
// a server the way viewers do: each connect gives the viewer's socket and
// the accepted end that a listener module would hand to the server.

#include <netinet/in.h>

namespace rfbtest {

class LoopbackListener {
 public:
  // Raises std::runtime_error when no socket can be bound.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // A new viewer socket, connected; the accepted end goes to *accepted.
  // Both are the caller's. Raises std::runtime_error on failure.
  int connect(int* accepted);

  const sockaddr_in& address() const { return address_; }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

}  // namespace rfbtest
